#pragma once

// The tool's job object (Windows): every child process put into it is killed
// when the tool's process ends, however it ends. The job's only handle is
// never closed by the tool; the system closes it with the process, which is
// what kills the children.
namespace KillOnCloseJob
{

// Puts the process into the job; false when it could not (the last error says why).
bool assign(unsigned long processId);

}  // namespace KillOnCloseJob
