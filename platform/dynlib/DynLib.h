#pragma once
// Loading codec libraries by the file names the readers and writers know them by.
//
// Callers name a library by its Windows file name ("libFLAC.dll"); the table maps it,
// ignoring case, to the Linux file: a Debian library by its soname, or one of our own
// stand-ins, which sit in the program folder. A bare file name is looked for in the
// program folder first, then by the system's usual search; a name with a '/' is used
// as it stands. Names the table does not know are used unchanged.

#include <string>
#include <string_view>

namespace velmor::dynlib {

using HMODULE = void*;

// The Linux file that LoadLibrary opens for this name.
std::string LibraryFile(std::string_view name);

// The file part of LibraryFile(name): what messages call the library.
std::string LibraryFileName(std::string_view name);

// Points a name at another file (or adds it). Tests use this to name a missing file.
void SetLibraryFile(std::string_view name, std::string file);

// Restores the built-in table.
void ResetLibraryFiles();

// The folder of the running executable, without a trailing '/'; "" when the system does not
// tell it (no /proc), and then no library or helper is looked for there.
std::string ProgramFolder();

// dlopen of LibraryFile(name); null when it cannot be loaded (LastError says why).
HMODULE LoadLibrary(std::string_view name);

// dlsym; null when the module lacks the symbol.
void* GetProcAddress(HMODULE module, const char* symbol);

// dlclose; true on success. A null module is ignored.
bool FreeLibrary(HMODULE module);

// Why the last LoadLibrary or GetProcAddress of this thread failed ("" when it did not).
std::string LastError();

}  // namespace velmor::dynlib
