// The workflows as the rehearsal reads them (./workflow.mjs: its refusals,
// then GitHub's parser), for rehearsal/check_workflows.py, which reads no
// YAML of its own. For each FILE, one line of JSON: {"file", "workflow"},
// each expression as the text it was written as, or {"file", "refused"}:
// the reader's one line, why not.
// Usage: node --import ./json-imports.mjs read-workflow.mjs FILE...
import { RehearsalError, WorkflowError, workflowAsWritten } from "./workflow.mjs";

for (const file of process.argv.slice(2)) {
  try {
    console.log(JSON.stringify({ file, workflow: workflowAsWritten(file, "") }));
  } catch (error) {
    if (!(error instanceof RehearsalError || error instanceof WorkflowError)) throw error;
    console.log(JSON.stringify({ file, refused: error.message.replace(/^: /, "") }));
  }
}
