// What the update window needs of the operating system, kept in one file per platform.
#pragma once

class QDialog;

namespace ketrion::gui {

// SIGINT, SIGTERM and SIGHUP end the dialog as Esc does: the pump stops and the adapter closes
// before the program exits. The signal is only noted in the handler; the dialog is ended on its
// own thread. Call once, before the dialog runs.
void EndDialogOnTerminationSignals(QDialog& dialog);

}  // namespace ketrion::gui
