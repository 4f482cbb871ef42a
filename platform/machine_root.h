// The machine root: one folder that holds all state of one stand-in machine (registry hives,
// drive C:, devices, kernel object names). Windows paths are mapped onto it.
#pragma once

#include <string>
#include <string_view>

namespace zr::platform {

// Sets the root for this process (from --root). Must be called before any other platform call
// that touches state; later calls replace it (used by tests).
void SetMachineRoot(const std::string& posix_dir);

// The root in effect: the one set above, else $ZRWMI_ROOT, else $XDG_STATE_HOME/zrwmi,
// else $HOME/.local/state/zrwmi. The folder is created (owner-only) when missing, with its drive C:.
const std::string& MachineRoot();

// Maps a Windows path onto the root: "C:\Windows\x" -> ROOT/drive_c/Windows/x (drive letters
// lower-cased, "\" to "/"). As on Windows, names are matched without regard to case: a component
// that exists on disk with another case is given as it exists; a missing one keeps the given case.
// "\\server\share\x" maps to ROOT/unc/server/share/x, "\x" to ROOT/drive_c/x.
// A POSIX absolute path ("/tmp/x") is returned unchanged.
// "\\.\NAME" (a device) maps to ROOT/devices/NAME. Relative paths are taken from the
// current directory as they are.
std::string MapWindowsPath(const std::wstring& windows_path);

// The same mapping with every component kept as given, without looking at the disk. When the
// entry it names exists, it is the one MapWindowsPath finds (a component that exists as given
// is taken as it is), so an open that succeeds through it needs no look at each folder.
std::string MapWindowsPathAsGiven(const std::wstring& windows_path);

// Whether MapWindowsPath takes the path as a POSIX one ("/var/log/x"), used as it is.
bool IsPosixPath(std::wstring_view path);

// False with a message naming the folder and its owner when it exists and belongs to another
// user: a root is one user's machine, whose hives, logs and kernel objects are that user's alone.
[[nodiscard]] bool CheckMachineRootOwner(const std::string& posix_dir, std::string* error);

// A short stable text that names the root in kernel object names (a hash of its real path).
const std::string& MachineRootTag();

}  // namespace zr::platform
