#include "app/dialogue.h"

// Arguments and environment are ignored by design.
int main() { return quickpick::RunDialogue(); }
