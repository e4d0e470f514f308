/*
 * Ties the file service's lifetime to the engine services. Start checks the owner thread, the tick
 * and the empty slot before creating the service, and stop needs the same thread and a filled
 * slot.
 */
#include "files/engine_files.h"

#include "host/common/status.h"

namespace {

bool refuse(FileStatus* status) {
  *status = FileStatus{};
  status->kind = FILE_STATUS_BAD_REQUEST;
  status->code = ZARN_EINVAL;
  return false;
}

}  // namespace

bool engine_services_start_files(EngineServices* services, XisoFilesystem* filesystem,
                                 FileStatus* status) {
  if (!status) return false;
  *status = FileStatus{};
  if (!services || !host_context_is_owner(&services->context) || !services->tick || services->files) {
    return refuse(status);
  }
  if (file_service_create(&services->files, filesystem, &services->context, status)) return true;
  // A service left without its default volume is of no use: take it down again.
  if (services->files) {
    // The teardown reports into a local status, so the caller's status still tells why the create
    // failed.
    FileStatus ignored;
    file_service_destroy(&services->files, &ignored);
  }
  return false;
}

bool engine_services_stop_files(EngineServices* services, FileStatus* status) {
  if (!status) return false;
  *status = FileStatus{};
  if (!services || !host_context_is_owner(&services->context) || !services->files) return refuse(status);
  return file_service_destroy(&services->files, status);
}
