/*
 * Keeps one process-wide runner. ShowModal uses it when set and calls exec otherwise.
 */
#include "platform/forms/FormsModal.h"

#include <QDialog>
#include <utility>

namespace {
TFModalRunner& Runner() {
  static TFModalRunner runner;
  return runner;
}
}  // namespace

int ShowModal(QDialog& ADialog) {
  if (const TFModalRunner& runner = Runner()) return runner(ADialog);
  return ADialog.exec();
}

TFModalRunner SetModalRunner(TFModalRunner ARunner) { return std::exchange(Runner(), std::move(ARunner)); }
