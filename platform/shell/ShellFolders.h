// The fixed folders and files of the program on Linux.
//
// The public folder stands for the system's shared user folder: $VELMOR_PUBLIC_DIR, else
// $XDG_DATA_HOME/VelmorMini (default ~/.local/share/VelmorMini). The temporary folder is
// $VELMOR_TEMP_DIR, else a private velmormini-<uid> under $TMPDIR (default /tmp), made with
// mode 0700 and refused when someone else owns it. Folders are returned without a trailing
// separator, except the temporary folder, which ends with one as the system hands it out.
#pragma once

#include <string>

// The parent of the public folder (created first at start-up).
std::string ShellUsersFolder();
std::string ShellPublicFolder();
// <public>/KVRegistration: the settings file's folder.
std::string ShellRegistrationFolder();
// <public>/VelmorMini4: the demo playlist's folder.
std::string ShellProgramDataFolder();
// <public>/Velmor4/RippedFiles: where converted files go.
std::string ShellRippedFolder();
std::string ShellSettingsFile();
std::string ShellDemoPlaylist();

// With a trailing '/'; empty when the folder cannot be made or is not ours.
std::string ShellTempFolder();
// The folder of the running program file.
std::string ShellProgramFolder();
// The file name of the running program.
std::string ShellProgramName();
// $XDG_DESKTOP_DIR, else what `xdg-user-dir DESKTOP` prints, else ~/Desktop.
std::string ShellDesktopFolder();

// Creates each missing folder of the list, in order, with its parents; one that cannot be made
// is skipped.
void ShellCreateFolders();
