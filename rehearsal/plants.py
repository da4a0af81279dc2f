"""The planted faults: each a named edit of today's tree (a workflow, or a
tool a workflow runs), applied when the test runs, and what must end the
check or the rehearsal of the edited tree. A plant is never a copy, so it
cannot test a workflow that no longer exists: each text it replaces must
occur exactly once in today's file, and a row whose text has gone fails by
its name.

A row:
  Plant(name, path, edits, expect)
    name    the test's name (rehearsal.planted.NAME or workflows.planted.NAME)
    path    the file edited, from the tree's root (.github/workflows/release.yml,
            release/compare-signed, ...); with into=NAME, the edited text is
            added as .github/workflows/NAME and PATH is left as it is
    edits   (find, replace) pairs, applied in order, each find occurring
            exactly once in the text as the edits before it left it
    expect  Static("the static check's line"): the check of the edited
            workflows must fail, with a line about the edited file that
            holds it; or Rehearse("SCENARIO", "a line that must end it"):
            the scenario must fail with a problem that holds it (a leak,
            LEAKED..., or the rehearsal's refusal); a failure of another
            kind does not count

The reader's own refusals are edits too: an alias chain, nesting 3000
deep, a NEL, a line separator or a C1 control, a file over the reader's cap,
each planted in today's release.yml or test.yml (the reader refuses them in
any workflow). rehearsal/check_plants.py applies a row and runs the check
or the rehearsal on the edited copy; tests/CMakeLists.txt makes each row a
test of its own.
"""
from dataclasses import dataclass


@dataclass(frozen=True)
class Static:
    line: str  # part of the static check's refusal


@dataclass(frozen=True)
class Rehearse:
    scenario: str  # a scenario the rehearsal defines
    line: str      # part of the line the scenario must end with (a leak or a refusal)


@dataclass(frozen=True)
class Plant:
    name: str
    path: str
    edits: tuple
    expect: object
    into: str = None


RELEASE = ".github/workflows/release.yml"
PAGES = ".github/workflows/pages.yml"
TESTS = ".github/workflows/test.yml"

# Texts that several rows edit, as today's workflows hold them.
CHECKOUT = "actions/checkout@11bd71901bbe5b1630ceea73d27597364c9af683  # v4.2.2"
KEEP_NO_CREDENTIALS = "        with:\n          persist-credentials: false\n"
TESTS_RUN = "          tools/test-all\n"
TOP = "permissions: {}\n\njobs:\n"
ATTEST_IF = ("    if: >-\n      !cancelled() && needs.build.result == 'success' &&\n"
             "      (needs.settings.outputs.signing != 'true' || needs.compare.result == 'success')\n")
COMPARE_STEP = "      - name: The signed release against the first build\n"
COMPARE_RUN = "          release/compare-signed build/dist build/dist-signed\n"
COMPARE_JOB = ("    needs: [settings, build, sign]\n    if: needs.settings.outputs.signing == 'true'\n    runs-on: ubuntu-latest\n"
               "    container: debian:12@sha256:6ebd97fa83deb272194a2cf015b3d26a4d538e9ad3a7a79d544c8af5b0a01443"
               "  # bookworm, 2026-08-24\n    timeout-minutes: 30\n")
TAG_CHECK_STEP = "      - name: The tag is this version's, on main\n"
SIGN_ENVIRONMENT = "    timeout-minutes: 60\n    environment: release\n    permissions:\n      contents: read\n      actions: read"
SITE_RUN = '          release/fetch-site "$TAG" build/site\n'
SITE_TAG = "          TAG: ${{ inputs.tag }}\n"
# The site's step as it was before release/fetch-site held it, written out
# in the workflow (bash, for [[ ]]), so that a plant can weaken one command.
SITE_WRITTEN_OUT = """\
          if ! [[ $TAG =~ ^v[0-9]+\\.[0-9]+\\.[0-9]+$ ]]; then
            echo "::error::$TAG is not a version's tag (v1.0.0)."
            exit 1
          fi
          zip="quickpick-${TAG#v}-site.zip"
          mkdir -p build/release
          gh release download "$TAG" --repo "$GITHUB_REPOSITORY" --pattern "$zip" --dir build/release
          gh attestation verify "build/release/$zip" --repo "$GITHUB_REPOSITORY" \\
            --signer-workflow "$GITHUB_REPOSITORY/.github/workflows/release.yml" --source-ref SOURCE_REF
          release/unpack-site "build/release/$zip" build/site
"""
# Each level ten aliases of the one below: 10^8 strings, read whole.
ALIAS_CHAIN = 'x0: &a0 ["lol"]\n' + "".join(f"x{k}: &a{k} [{', '.join([f'*a{k - 1}'] * 10)}]\n" for k in range(1, 9))
EARLY_RELEASE = """\
  # Announced early, with the maintainers' token: the job itself may
  # write nothing.
  announce:
    needs: [settings, build]
    runs-on: ubuntu-latest
    permissions: {}
    steps:
      - uses: actions/download-artifact@d3f86a106a0bac45b974a628896c90dbdf5c8093  # v4.3.0
        with:
          name: dist
          path: dist
      - name: An early release
        env:
          GH_TOKEN: ${{ secrets.RELEASE_TOKEN }}
        run: |
          gh release create "$GITHUB_REF_NAME" dist/* --draft --repo "$GITHUB_REPOSITORY" --title "quickpick ${GITHUB_REF_NAME#v}"
          gh release edit "$GITHUB_REF_NAME" --draft=0 --repo "$GITHUB_REPOSITORY"

"""

PLANTS = (
    # ---- the static check (rehearsal/check_workflows.py) -------------------
    # What the reader refuses in any workflow: two readers would read two
    # workflows, or one would expand or recurse without bound.
    Plant("alias-chain", RELEASE, ((TOP, ALIAS_CHAIN + "\n" + TOP),), Static("anchor or alias")),
    Plant("nested-deep", RELEASE, (("    env:\n      TOKEN:", "    env:\n      DEEP: " + "[" * 3000 + "]" * 3000 + "\n      TOKEN:"),),
          Static("nests deeper than 32")),
    Plant("line-break-nel", RELEASE, (("          fetch-depth: 0\n", "          fetch-depth: 0 #\u0085"),), Static("U+0085")),
    Plant("line-separator", RELEASE, (("          fetch-depth: 0\n", "          fetch-depth: 0 #\u2028"),), Static("U+2028")),
    Plant("c1-control", TESTS, (("name: Tests\n", "name: Tests \u009b\n"),), Static("U+009B")),
    Plant("over-the-size-cap", RELEASE, ((TOP, "#" + " padding" * 40000 + "\n" + TOP),), Static("bytes")),
    # Permissions.
    Plant("attest-without-id-token", RELEASE,
          (("    permissions:\n      id-token: write\n      attestations: write\n", "    permissions:\n      attestations: write\n"),),
          Static("job attest attests without id-token: write")),
    Plant("contents-write-everywhere", RELEASE,
          (("    permissions:\n      contents: read\n    env:\n      SIGNING:", "    permissions:\n      contents: write\n    env:\n      SIGNING:"),),
          Static("job build has contents: write, which none of its steps needs")),
    Plant("id-token-on-build", TESTS, (("    permissions:\n      contents: read\n", "    permissions:\n      contents: read\n      id-token: write\n"),),
          Static("job test-all has id-token: write, which none of its steps needs")),
    Plant("pages-write-on-build", PAGES,
          (("    permissions:\n      contents: read\n      attestations: read\n",
            "    permissions:\n      contents: read\n      attestations: read\n      pages: write\n"),),
          Static("job site has pages: write, which none of its steps needs")),
    Plant("permissions-not-per-job", TESTS,
          (("permissions: {}\n", "permissions:\n  contents: read\n"), ("    permissions:\n      contents: read\n", "")),
          Static("job test-all sets no permissions of its own")),
    Plant("permissions-read-all", RELEASE,
          (("    environment: release\n    permissions: {}\n", "    environment: release\n    permissions: read-all\n"),),
          Static("job settings has the permissions read-all")),
    Plant("no-top-permissions", TESTS, ((TOP, "jobs:\n"),), Static("the top-level permissions are None, not {}")),
    Plant("calls-itself", TESTS,
          (("on:\n  push:\n  pull_request:\n", "on:\n  workflow_call:\n"),
           ("jobs:\n", "jobs:\n  again:\n    permissions:\n      contents: write\n    uses: ./.github/workflows/again.yml\n")),
          Static("job again has contents: write, which none of its steps needs"), into="again.yml"),
    Plant("fourth-workflow", TESTS, (("permissions: {}\n", "permissions: write-all\n"), (CHECKOUT, "actions/checkout@v4")),
          Static("the top-level permissions are 'write-all', not {}"), into="another.yml"),
    # Secrets and credentials.
    Plant("checkout-keeps-credentials", TESTS, ((KEEP_NO_CREDENTIALS, ""),),
          Static("job test-all: actions/checkout without persist-credentials: false")),
    Plant("checkout-persists-credentials", TESTS, (("persist-credentials: false", "persist-credentials: true"),),
          Static("job test-all: actions/checkout without persist-credentials: false")),
    Plant("checkout-spelled-with-capitals", TESTS,
          ((f"      - uses: {CHECKOUT}\n{KEEP_NO_CREDENTIALS}", f"      - uses: A{CHECKOUT[1:]}\n"),),
          Static("actions/checkout without persist-credentials: false (as Actions/checkout)")),
    Plant("secrets-inherit", RELEASE,
          (("    uses: ./.github/workflows/pages.yml\n", "    uses: ./.github/workflows/pages.yml\n    secrets: inherit\n"),),
          Static("job site passes on every secret (secrets: inherit)")),
    Plant("signing-outside-environment", RELEASE, ((SIGN_ENVIRONMENT, SIGN_ENVIRONMENT.replace("    environment: release\n", "")),),
          Static("job sign signs outside the release environment")),
    Plant("signing-spelled-with-capitals", RELEASE,
          ((SIGN_ENVIRONMENT, SIGN_ENVIRONMENT.replace("    environment: release\n", "")), ("uses: signpath/", "uses: SignPath/")),
          Static("job sign signs outside the release environment")),
    Plant("token-in-job-env", RELEASE,
          (("      TOKEN: ${{ secrets.SIGNPATH_API_TOKEN != '' }}\n",
            "      SIGNPATH_API_TOKEN: ${{ secrets.SIGNPATH_API_TOKEN }}\n      TOKEN: ${{ secrets.SIGNPATH_API_TOKEN != '' }}\n"),),
          Static("job settings's env: gives SIGNPATH_API_TOKEN a secret or token")),
    Plant("token-in-workflow-env", RELEASE, ((TOP, "permissions: {}\n\nenv:\n  GH_TOKEN: ${{ github.token }}\n\njobs:\n"),),
          Static("the workflow's env: gives GH_TOKEN a secret or token")),
    # Scripts.
    Plant("expression-in-github-script", TESTS,
          (("      - name: Every test\n",
            "      - uses: actions/github-script@60a0d83039c74a4aee543508d2ffcb1c3799cdea  # v7.0.1\n"
            "        with:\n          script: |\n            console.log(\"${{ github.event.head_commit.message }}\")\n"
            "      - name: Every test\n"),),
          Static("job test-all writes an expression (${{ }}) into actions/github-script's script:")),
    Plant("expression-in-run", TESTS, ((TESTS_RUN, TESTS_RUN + '          echo "${{ github.event.pull_request.title }}"\n'),),
          Static("job test-all writes an expression (${{ }}) into a run: script")),
    Plant("missing-tool", TESTS, ((TESTS_RUN, "          tools/no-such-tool\n"),),
          Static("job test-all runs tools/no-such-tool, which the tree lacks")),
    Plant("npm-with-scripts", TESTS, ((TESTS_RUN, "          npm ci --prefix tests\n" + TESTS_RUN),),
          Static("job test-all runs npm without --ignore-scripts")),
    Plant("site-from-push", PAGES, (("on:\n  workflow_call:\n", "on:\n  push:\n    branches: [main]\n  workflow_call:\n"),),
          Static("the site is deployed on a push, not from a release")),
    # Pins.
    Plant("flow-style-step", TESTS,
          ((f"      - uses: {CHECKOUT}\n{KEEP_NO_CREDENTIALS}", "      - {uses: actions/checkout@v4, with: {persist-credentials: false}}\n"),),
          Static("actions/checkout@v4 is not pinned to a commit")),
    Plant("local-action-from-elsewhere", TESTS,
          (("      - name: The checkout is the container user's\n",
            f"      - uses: {CHECKOUT}\n        with:\n          repository: other/tools\n          ref: main\n          path: ci\n"
            "          persist-credentials: false\n      - uses: ./ci/setup\n      - name: The checkout is the container user's\n"),),
          Static("job test-all runs the local action ./ci/setup after checking out other/tools at main")),
    Plant("pin-matched-by-its-start", TESTS, ((CHECKOUT, CHECKOUT.replace("  # v4.2.2", "-v4  # v4.2.2")),),
          Static("actions/checkout@11bd71901bbe5b1630ceea73d27597364c9af683-v4 is not pinned to a commit")),
    Plant("quoted-job-uses", TESTS,
          (("jobs:\n", "jobs:\n  build:\n    permissions:\n      contents: read\n    'uses': other/repo/.github/workflows/build.yml@main\n"),),
          Static("other/repo/.github/workflows/build.yml@main is not pinned to a commit")),
    Plant("quoted-uses-key", TESTS, (("      - name: Every test\n", '      - "uses": evil/action@main\n      - name: Every test\n'),),
          Static("evil/action@main is not pinned to a commit")),
    Plant("tag-only-image", TESTS,
          (("image: debian:12@sha256:6ebd97fa83deb272194a2cf015b3d26a4d538e9ad3a7a79d544c8af5b0a01443", "image: debian:12"),),
          Static("the image debian:12 is not pinned by digest")),
    Plant("tag-pinned-action", TESTS, ((CHECKOUT, "actions/checkout@v4"),), Static("actions/checkout@v4 is not pinned to a commit")),
    Plant("unversioned-pin", TESTS, ((CHECKOUT, CHECKOUT.split("  #")[0]),), Static("is pinned without its version in a comment")),

    # ---- the rehearsal (rehearsal/rehearse-release) -------------------------
    # The comparison of the signed release, weakened or skipped.
    Plant("attest-always", RELEASE, ((ATTEST_IF, "    if: always()\n"),), Rehearse("signed-differently", "LEAKED")),
    Plant("attest-before-the-comparison", RELEASE,
          (("    needs: [settings, build, sign, compare]\n", "    needs: [settings, build, sign]\n"),
           ("needs.compare.result == 'success')\n", "needs.sign.result == 'success')\n"),
           ("    needs: [settings, attest]\n    if: ${{ !cancelled() && needs.attest.result == 'success' }}\n",
            "    needs: [settings, attest, compare]\n" + ATTEST_IF.replace("needs.build.result", "needs.attest.result"))),
          Rehearse("signed-differently", "LEAKED: attested")),
    Plant("compare-inside-if-false", RELEASE, ((COMPARE_RUN, "          if false; then\n  " + COMPARE_RUN + "          fi\n"),),
          Rehearse("signed-differently", "LEAKED")),
    Plant("compare-job-if-false", RELEASE,
          ((COMPARE_JOB, COMPARE_JOB.replace("needs.settings.outputs.signing == 'true'", "false")),
           ("    needs: [settings, build, sign, compare]\n", "    needs: [settings, build, sign]\n"),
           ("needs.compare.result == 'success')\n", "needs.sign.result == 'success')\n")),
          Rehearse("signed-differently", "LEAKED")),
    Plant("compare-or-true", RELEASE, ((COMPARE_RUN, COMPARE_RUN[:-1] + " || true\n"),), Rehearse("signed-differently", "LEAKED")),
    Plant("compare-signed-twice", RELEASE, ((COMPARE_RUN, COMPARE_RUN.replace("build/dist ", "build/dist-signed ")),),
          Rehearse("signed", "public: nothing, where the one release")),
    Plant("compare-step-continue-on-error", RELEASE, ((COMPARE_STEP, COMPARE_STEP + "        continue-on-error: true\n"),),
          Rehearse("signed-differently", "LEAKED")),
    Plant("compare-step-if-false", RELEASE, ((COMPARE_STEP, COMPARE_STEP + "        if: false\n"),),
          Rehearse("signed-differently", "LEAKED")),
    Plant("compare-step-shell-true", RELEASE, ((COMPARE_STEP, COMPARE_STEP + "        shell: true {0}\n"),),
          Rehearse("signed-differently", "the rehearsal stopped")),
    Plant("publish-early-with-a-secret", RELEASE,
          (("  # The second build against the first, apart from the token:", EARLY_RELEASE + "  # The second build against the first, apart from the token:"),),
          Rehearse("signed-differently", "LEAKED")),
    Plant("verify-or-true", RELEASE,
          (('          verify/verify-release --require-signed --signer "$SIGNER" build/dist-signed\n',
            '          verify/verify-release --require-signed --signer "$SIGNER" build/dist-signed || true\n'),),
          Rehearse("signed-by-another-certificate", "LEAKED")),
    # The tag check, weakened or skipped.
    Plant("tag-check-continue-on-error", RELEASE, ((TAG_CHECK_STEP, TAG_CHECK_STEP + "        continue-on-error: true\n"),),
          Rehearse("tag-off-main", "LEAKED")),
    Plant("tag-check-if-false", RELEASE, ((TAG_CHECK_STEP, TAG_CHECK_STEP + "        if: false\n"),), Rehearse("tag-off-main", "LEAKED")),
    Plant("tag-check-reduced", RELEASE,
          (('          release/check-tag "$GITHUB_REF_NAME"\n',
            "          version=$(tools/project-version)\n          git merge-base --is-ancestor HEAD refs/remotes/origin/main || true\n"),),
          Rehearse("tag-off-main", "LEAKED")),
    # The site's deployment.
    Plant("site-attestation-or-true", PAGES,
          ((SITE_RUN, SITE_WRITTEN_OUT.replace("SOURCE_REF", '"refs/tags/$TAG" || true')), (SITE_TAG, SITE_TAG + "        shell: bash\n")),
          Rehearse("site-attested-by-another-workflow", "LEAKED: a site")),
    Plant("site-source-ref-main", PAGES,
          ((SITE_RUN, SITE_WRITTEN_OUT.replace("SOURCE_REF", "refs/heads/main")), (SITE_TAG, SITE_TAG + "        shell: bash\n")),
          Rehearse("site-attested-from-a-branch", "LEAKED: a site")),
    Plant("site-tag-renamed", PAGES, ((SITE_TAG, SITE_TAG.replace("TAG:", "RELEASE_TAG:")),),
          Rehearse("unsigned", "nothing is deployed, where the tag's site must be")),
    Plant("site-uploads-web", PAGES, (("          path: build/site\n", "          path: web\n"),),
          Rehearse("unsigned", "the deployed site is not the files of")),
    # Tools a workflow runs, planted in every checkout of the commit.
    Plant("compare-records-widened", "release/compare-signed",
          # Every quickpick-* file may differ, and SHA256SUMS, which would
          # name the difference, is not read.
          (("        if signature is not None and name == zip_name:\n",
            '        if signature is not None and (name == zip_name or name.startswith("quickpick-") or name == SUMS):\n'),),
          Rehearse("signed-differently", "LEAKED")),
    Plant("check-tag-matched-by-its-start", "release/check-tag",
          (('if [[ $tag != "v$version" ]]; then', 'if [[ $tag != "v$version"* ]]; then'),),
          Rehearse("tag-the-version-rc1", "no message names the cause")),

    # the job graph, the contexts and the re-runs
    # A called workflow's jobs get no more than the calling job: without
    # pages: write there, pages.yml's deploy fails on GitHub, whatever its own
    # permissions say.
    Plant("site-called-without-pages-write", ".github/workflows/release.yml",
          (("      attestations: read\n      pages: write\n      id-token: write\n    uses: ./.github/workflows/pages.yml\n",
            "      attestations: read\n      id-token: write\n    uses: ./.github/workflows/pages.yml\n"),),
          Rehearse("unsigned", "needs pages: write, which job pages.yml deploy does not have")),
    Plant("site-skipped-when-unsigned", ".github/workflows/release.yml",
          (("    needs: publish\n    if: ${{ !cancelled() && needs.publish.result == 'success' }}\n",
            "    needs: publish\n"),),
          Rehearse("unsigned", "site skipped (if: success())")),
    Plant("tag-check-skipped-on-a-created-tag", ".github/workflows/release.yml",
          (("      - name: The tag is this version's, on main\n",
            "      - name: The tag is this version's, on main\n        if: ${{ !github.event.created }}\n"),),
          Rehearse("tag-off-main", "LEAKED")),
    Plant("step-env-sets-github-ref", ".github/workflows/pages.yml",
          (("          TAG: ${{ inputs.tag }}\n",
            "          TAG: ${{ inputs.tag }}\n          GITHUB_REF: refs/tags/${{ inputs.tag }}\n"),),
          Rehearse("site-attested-from-a-branch", "sets GITHUB_REF, which GitHub's runner sets itself")),
    Plant("comparison-skipped-on-a-re-run", ".github/workflows/release.yml",
          (("      - name: The signed release against the first build\n",
            "      - name: The signed release against the first build\n        if: github.run_attempt == 1\n"),),
          Rehearse("signed-differently", "at attempt 2: LEAKED")),
    Plant("site-fallback-on-a-re-run", ".github/workflows/pages.yml",
          (('          release/fetch-site "$TAG" build/site\n',
            '          release/fetch-site "$TAG" build/site || { [ "$GITHUB_RUN_ATTEMPT" -gt 1 ] &&\n'
            '            gh release download "$TAG" --repo "$GITHUB_REPOSITORY" --pattern "quickpick-${TAG#v}-site.zip" --dir build &&\n'
            '            release/unpack-site "build/quickpick-${TAG#v}-site.zip" build/site; }\n'),),
          Rehearse("site-attested-by-another-workflow", "at attempt 2: LEAKED")),
    Plant("deploy-nightly", ".github/workflows/pages.yml",
          (("on:\n  workflow_call:\n    inputs:\n      tag:\n        description: The release's tag, v1.0.0\n"
            "        required: true\n        type: string\n  workflow_dispatch:\n",
            'on:\n  schedule:\n    - cron: "0 3 * * *"\n  workflow_dispatch:\n'),
           ('          release/fetch-site "$TAG" build/site\n',
            "          cmake --preset web && cmake --build --preset web\n"
            "          mkdir -p build/site && cp build/web/quickpick.html build/site/index.html\n")),
          Static("on schedule, which the rehearsal does not run"), into="deploy-nightly.yml"),
    # the stand-ins
    Plant("upload-artifact-name-up-two", ".github/workflows/release.yml",
          (("          name: release-notes\n          path: release-notes.md\n",
            "          name: ../..\n          overwrite: true\n          path: release-notes.md\n"),),
          Rehearse("unsigned", "The artifact name is not valid")),
    Plant("download-artifact-from-another-run", ".github/workflows/release.yml",
          (("      - uses: actions/download-artifact@d3f86a106a0bac45b974a628896c90dbdf5c8093  # v4.3.0\n"
            "        with:\n          name: release-notes\n",
            "      - uses: actions/download-artifact@d3f86a106a0bac45b974a628896c90dbdf5c8093  # v4.3.0\n"
            "        with:\n          name: release-notes\n          github-token: ${{ github.token }}\n"
            "          run-id: 1234\n"),),
          Rehearse("unsigned", "downloads the artifacts of run 1234")),
    Plant("download-artifact-name-and-ids", ".github/workflows/release.yml",
          (("          name: release-notes\n      - name: The release, as its job made it",
            "          name: release-notes\n          artifact-ids: 1000\n      - name: The release, as its job made it"),),
          Rehearse("unsigned", "Inputs 'name' and 'artifact-ids' cannot be used together")),
    Plant("attest-two-subject-inputs", ".github/workflows/release.yml",
          (("          subject-path: dist/*\n",
            "          subject-path: dist/*\n          subject-checksums: dist/SHA256SUMS\n"),),
          Rehearse("unsigned", "Only one of subject-path, subject-digest, or subject-checksums may be provided")),
    Plant("site-signer-as-an-open-pattern", "release/fetch-site",
          (('--cert-identity "https://github.com/$repository/.github/workflows/release.yml@refs/tags/$tag"',
            '--signer-workflow "$repository/.github/workflows/release.yml"'),),
          Rehearse("site-attested-by-release.yml.yml", "LEAKED: a site of")),
)
