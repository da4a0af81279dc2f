#!/usr/bin/python3
"""release/unpack-site against archives made here: the site's own, and each
hostile or broken one, which must be refused with nothing written, inside
the scratch folder or outside it (its parent is listed before and after):
every row of the zip readers' shared table (tests/release/hostile_zips.py),
and folders that cannot be made (a parent missing, a parent that is a
file) or filled (a disk that fills mid-file), each refused in one line;
and its peak memory at its worst cases, under the figure its head states.

Usage: unpack_site_test.py --tool release/unpack-site --site BUILT_SITE_DIR
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "release"))
import hostile_zips  # noqa: E402
import peak_memory  # noqa: E402

ARGS = None
FOLDER = "quickpick-1.0.0-site"


def contents(folder):
    """Each file of `folder` by its name."""
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as file:
            found[name] = file.read()
    return found


class UnpackSite(unittest.TestCase):
    def setUp(self):
        # The scratch folder inside a parent of its own, so that a write
        # beside it, or above it, shows in the parent's listing.
        self.parent = tempfile.mkdtemp()
        self.scratch = os.path.join(self.parent, "scratch")
        os.mkdir(self.scratch)
        self.files = contents(ARGS.site)

    def tearDown(self):
        shutil.rmtree(self.parent)

    def listing(self):
        return sorted(os.path.relpath(os.path.join(folder, name), self.parent)
                      for folder, folders, names in os.walk(self.parent) for name in folders + names)

    def archive(self, members):
        """A zip of `members`, (name, bytes, mode) each, in the scratch
        folder, written as web/make_site.py writes the site's."""
        path = os.path.join(self.scratch, FOLDER + ".zip")
        with zipfile.ZipFile(path, "w") as archive, warnings.catch_warnings():
            warnings.simplefilter("ignore")  # zipfile's, on a name written twice, which is the point
            for name, data, mode in members:
                info = zipfile.ZipInfo(name)
                info.create_system = 3
                info.external_attr = mode << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, data, compresslevel=9)
        return path

    def genuine(self):
        return [("%s/%s" % (FOLDER, name), data, 0o100644) for name, data in self.files.items()]

    def unpack(self, path):
        return subprocess.run([ARGS.tool, path, os.path.join(self.scratch, "site")], capture_output=True, text=True)

    def test_the_sites_own_archive_is_unpacked_whole(self):
        result = self.unpack(self.archive(self.genuine()))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(contents(os.path.join(self.scratch, "site")), self.files)

    def test_each_hostile_or_broken_archive_is_refused_and_nothing_written(self):
        outside = os.path.join(self.parent, "escaped.txt")
        genuine = self.genuine()
        rows = (
            ("a ../ member", genuine + [("%s/../../escaped.txt" % FOLDER, b"x", 0o100644)], "does not have"),
            ("a ../ folder", genuine + [("../escaped.txt", b"x", 0o100644)], "not one folder"),
            ("an absolute member", genuine + [(outside, b"x", 0o100644)], "not one folder"),
            ("an unexpected member", genuine + [("%s/extra.js" % FOLDER, b"x", 0o100644)], "does not have"),
            ("a member listed twice", genuine + [genuine[0]], "listed twice"),
            ("a missing member", genuine[1:], "missing"),
            ("a link", genuine[:-1] + [(genuine[-1][0], b"../../escaped.txt", 0o120777)], "not a plain file"),
            ("another folder", [(name.replace(FOLDER, "other"), data, mode) for name, data, mode in genuine],
             "not one folder"),
        )
        for name, members, message in rows:
            with self.subTest(name):
                path = self.archive(members)
                self.assertIn(members[-1][0] if name != "a missing member" else genuine[1][0],
                              zipfile.ZipFile(path).namelist(), "the archive holds the planted name as planted")
                before = self.listing()
                result = self.unpack(path)
                print("%s: %s" % (name, result.stderr.strip()), file=sys.stderr)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertEqual(self.listing(), before, "written by the refused archive")
                self.assertFalse(os.path.exists(outside))
                os.remove(path)

    def test_each_zip_of_the_shared_hostile_table_is_refused(self):
        # Written header by header (raw_zip): the site's own archive so
        # written passes; each row of the table, planted in index.html,
        # is refused in one short line with nothing written.
        index = "%s/index.html" % FOLDER
        genuine = [{"name": member, "data": data} for member, data, _ in self.genuine()]
        rows = [(hostile_zips.Row("the site's own, written header by header", ""), None)]
        rows += [(row, row.refusal_of("unpack")) for row in hostile_zips.ROWS]
        for row, message in rows:
            with self.subTest(row.name):
                path = os.path.join(self.scratch, FOLDER + ".zip")
                with open(path, "wb") as file:
                    file.write(hostile_zips.plant(row, genuine, index, FOLDER + "/"))
                before = self.listing()
                result = self.unpack(path)
                site = os.path.join(self.scratch, "site")
                print("%s: %s" % (row.name, result.stderr.strip() or result.stdout.strip()), file=sys.stderr)
                try:
                    if message is None:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertEqual(contents(site), self.files)
                    else:
                        self.assertEqual(result.returncode, 1)
                        self.assertIn(message, result.stderr)
                        self.assertNotIn("Traceback", result.stderr)
                        self.assertEqual(len(result.stderr.splitlines()), 1, "one line")
                        self.assertLess(len(result.stderr.strip()), 300, "a line under 300 characters")
                        self.assertEqual(self.listing(), before, "written by the refused archive")
                finally:
                    # A row that failed leaves nothing in the next one's way.
                    shutil.rmtree(site, ignore_errors=True)
                    os.remove(path)

    def test_a_folder_that_cannot_be_made_is_refused_in_one_line(self):
        path = self.archive(self.genuine())
        blocker = os.path.join(self.scratch, "a-file")
        with open(blocker, "w"):
            pass
        for name, target, message in (("a parent missing", os.path.join(self.scratch, "absent", "site"),
                                       "cannot be made (No such file or directory)"),
                                      ("a parent that is a file", os.path.join(blocker, "site"),
                                       "cannot be made (Not a directory)")):
            with self.subTest(name):
                before = self.listing()
                result = subprocess.run([ARGS.tool, path, target], capture_output=True, text=True)
                print("%s: %s" % (name, result.stderr.strip()), file=sys.stderr)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, "one line")
                self.assertEqual(self.listing(), before, "written by the refused unpacking")

    def test_a_disk_that_fills_mid_file_leaves_nothing(self):
        # A tmpfs of 32 KiB in a mount namespace of this test's own: the
        # site's files (60 KiB) fill it inside index.html.
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace here (it needs root)")
        path = self.archive(self.genuine())
        disk = os.path.join(self.parent, "disk")
        os.mkdir(disk)
        result = subprocess.run(
            ["unshare", "--mount", "sh", "-c", 'mount -t tmpfs -o size=32k tmpfs "$1" && "$2" "$3" "$1/site"; '
             'status=$?; ls -A "$1" >&2; exit $status', "sh", disk, ARGS.tool, path], capture_output=True, text=True)
        print("a disk that fills: %s" % result.stderr.strip(), file=sys.stderr)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot be written (No space left on device); what was written is removed", result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, "one line, and nothing left on the disk")

    def test_its_peak_memory_at_its_worst_cases_is_under_its_figure(self):
        # The archive at its cap and its members at theirs together
        # (index.html incompressible, sw.js of zeros, 8 MiB each), written
        # whole; and the bomb of the zips' table, a member inflating far
        # past its size.
        genuine = self.genuine()
        noise = random.Random(1).randbytes((8 << 20) - (96 << 10))
        large = {"/index.html": noise, "/sw.js": bytes((8 << 20) - (96 << 10))}
        at_caps = [(name, large.get(name[name.index("/"):], data), mode) for name, data, mode in genuine]
        [bomb] = [row for row in hostile_zips.ROWS if row.name == "a member inflating past its size"]
        members = [{"name": member, "data": data} for member, data, _ in genuine]
        for name, make, expected in (("the archive and its members at their caps", lambda: self.archive(at_caps), 0),
                                     (bomb.name, lambda: self.raw(hostile_zips.plant(
                                         bomb, members, "%s/index.html" % FOLDER, FOLDER + "/")), 1)):
            with self.subTest(name):
                path = make()
                self.assertLessEqual(os.path.getsize(path), 8 << 20)
                status, output, peak = peak_memory.peak_run([ARGS.tool, path, os.path.join(self.scratch, "site")])
                print("%s: %.1f MiB resident at its peak: %s" % (name, peak / 1024, output.strip()), file=sys.stderr)
                self.assertEqual(status, expected, output)
                self.assertLess(peak, peak_memory.stated_mib(ARGS.tool) << 10)
                shutil.rmtree(os.path.join(self.scratch, "site"), ignore_errors=True)
                os.remove(path)

    def raw(self, data):
        path = os.path.join(self.scratch, FOLDER + ".zip")
        with open(path, "wb") as file:
            file.write(data)
        return path

    def test_an_archive_that_is_not_a_file_is_refused_in_one_line(self):
        for name, path, message in (("missing", os.path.join(self.scratch, "absent.zip"), "No such file"),
                                    ("a folder", self.scratch, "not a plain file"),
                                    ("not a zip", os.path.join(self.scratch, FOLDER + ".zip"), "end record")):
            with self.subTest(name):
                if name == "not a zip":
                    with open(path, "wb") as file:
                        file.write(b"not a zip\n" * 8)
                result = self.unpack(path)
                print("%s: %s" % (name, result.stderr.strip()), file=sys.stderr)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.scratch, "site")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--site", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
