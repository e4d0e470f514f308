/*
 * Shows the system's open-file dialog and returns the chosen path as allocated UTF-8 text.
 * platform_file_pick checks its input and sets up COM around pick_in_apartment, which does the
 * work while the apartment exists.
 */
#include "host/platform/picker.h"

#include <stdlib.h>

#include "host/platform/text.h"
#include "host/platform/win32/win32_util.h"

#include <shobjidl.h>

namespace {

// Shows the dialog on a thread whose COM apartment is already set up.
int pick_in_apartment(const PlatformFilePick* pick, char** out) {
  PlatformWChar* title = nullptr;
  PlatformWChar* patterns = nullptr;
  int rc = platform_utf8_to_utf16(pick->title, &title);
  if (rc == 0) rc = platform_utf8_to_utf16(pick->patterns, &patterns);
  IFileOpenDialog* dialog = nullptr;
  IShellItem* item = nullptr;
  PWSTR chosen = nullptr;
  HRESULT hr = S_OK;
  // From here each step runs only if rc and hr are both still good, so the first failure skips the
  // rest and control still reaches the cleanup at the end.
  if (rc == 0) {
    hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                          (void**)&dialog);
  }
  FILEOPENDIALOGOPTIONS options = 0;
  if (rc == 0 && SUCCEEDED(hr)) hr = dialog->GetOptions(&options);
  if (rc == 0 && SUCCEEDED(hr)) {
    // The dialog's default options are kept and extended. FOS_FORCEFILESYSTEM ensures that the
    // item has a file system path for GetDisplayName.
    hr = dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST |
                            FOS_NOCHANGEDIR | FOS_DONTADDTORECENT);
  }
  if (rc == 0 && SUCCEEDED(hr)) {
    // The title serves twice, as the name of the single file type and as the window title.
    COMDLG_FILTERSPEC type = {win32_wide(title), win32_wide(patterns)};
    hr = dialog->SetFileTypes(1, &type);
  }
  if (rc == 0 && SUCCEEDED(hr)) hr = dialog->SetTitle(win32_wide(title));
  if (rc == 0 && SUCCEEDED(hr)) hr = dialog->Show(nullptr);
  if (rc == 0 && SUCCEEDED(hr)) hr = dialog->GetResult(&item);
  if (rc == 0 && SUCCEEDED(hr)) hr = item->GetDisplayName(SIGDN_FILESYSPATH, &chosen);
  // A cancelled dialog arrives here too, as a failed HRESULT from Show.
  if (rc == 0 && FAILED(hr)) rc = win32_hresult_status(hr);
  if (rc == 0) rc = platform_utf16_to_utf8((const PlatformWChar*)chosen, out);
  CoTaskMemFree(chosen);
  if (item) item->Release();
  if (dialog) dialog->Release();
  free(title);
  free(patterns);
  return rc;
}

}  // namespace

int platform_file_pick(const PlatformFilePick* pick, char** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  if (!pick || !pick->title || !pick->patterns) return ZARN_EINVAL;
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // A thread already in another apartment cannot host the dialog.
  if (FAILED(hr)) return hr == RPC_E_CHANGED_MODE ? ZARN_EIO : win32_hresult_status(hr);
  int rc = pick_in_apartment(pick, out);
  // Balances the successful CoInitializeEx, including S_FALSE for a thread already set up. It must
  // follow the release of the dialog and item.
  CoUninitialize();
  return rc;
}
