// The engine services' file-service stage: the FileService over the opened filesystem,
// owned by the engine thread's HostContext.
#pragma once

#include "files/file_service.h"
#include "host/services/engine_services.h"

// Owner only, after the tick thread and only once; otherwise the status reads kind 2
// with code 22.
bool engine_services_start_files(EngineServices* services, XisoFilesystem* filesystem,
                                 FileStatus* status);
// Owner only, with a file service: destroys it (kind 2 while work remains).
bool engine_services_stop_files(EngineServices* services, FileStatus* status);
