// Status codes for the C runtime's errno values.
//
// The Windows runtime's numbers are the project's own, so a Win32 build passes them
// through; other systems number their errno values differently and are mapped here, in
// one place, for every system call and stdio failure of the platform layer.
#pragma once

// The status code for a failed call's errno value; 5 when the call left errno at 0.
int platform_status_from_errno(int runtime_errno);

// platform_status_from_errno(errno), for the call that just failed.
int platform_last_status(void);
