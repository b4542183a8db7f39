// Native file and folder dialogs, run by the host with the root context.
#include "app/app.hpp"

namespace tavik::app {

// Shows the host's native file and folder dialogs. runDialog looks the host services up again on
// each call and fails when there are none or they offer no dialogs; the other methods only choose
// the kind of dialog and pass the options through.
Result<std::string> App::runDialog(host::DialogKind kind, const host::DialogOptions& options) {
  auto services = host::servicesOf(rootCtx());
  if (!services || !services->nativeDialogs()) return fail("native dialogs are not available");
  return services->dialog(kind, options);
}

Result<std::string> App::openDirectoryDialog(const host::DialogOptions& options) {
  return runDialog(host::DialogKind::OpenDirectory, options);
}

Result<std::string> App::openFileDialog(const host::DialogOptions& options) {
  return runDialog(host::DialogKind::OpenFile, options);
}

Result<std::string> App::saveFileDialog(const host::DialogOptions& options) {
  return runDialog(host::DialogKind::SaveFile, options);
}

}  // namespace tavik::app
