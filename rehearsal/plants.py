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
    expect  Static("the static check's line")  or
            Rehearse("SCENARIO", "a line that must end it")

Reader-level plants (an alias chain, nesting, a NEL) cannot be said as an
edit; they are the small files in plants/.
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


PLANTS = (
    # the job graph, the contexts and the re-runs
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
          Rehearse("signed-release-changed", "at attempt 2: LEAKED")),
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
          (("          name: release-notes\n      - name: The draft",
            "          name: release-notes\n          artifact-ids: 1000\n      - name: The draft"),),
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
