/*
 * Turns library names into files to load and wraps dlopen, dlsym and dlclose behind the classic
 * names. A table keyed case-insensitively maps each known name to a shared-object file. It is
 * shared by all threads and guarded by one mutex, can be overridden per name and can be reset to
 * the built-in entries. Loading resolves the name through the table and prefers a regular file of
 * that name in the program's own folder. The last failure's message is kept per thread and cleared
 * by each success.
 */
#include "platform/dynlib/DynLib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace velmor::dynlib {
namespace {

struct Caseless {
  bool operator()(const std::string& a, const std::string& b) const {
    // Keys that differ only in case, such as "A.DLL" and "a.dll", compare equal, so they are one
    // map entry and a later SetLibraryFile replaces it.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  }
};

using Table = std::map<std::string, std::string, Caseless>;

Table BuiltInTable() {
  return {
      {"libfaad2p.dll", "libfaad.so.2"},
      {"libFLAC.dll", "libFLAC.so.12"},
      {"libmpdec.dll", "libmpcdec.so.6"},
      {"ogg.dll", "libogg.so.0"},
      {"vorbis.dll", "libvorbis.so.0"},
      {"vorbisenc.dll", "libvorbisenc.so.2"},
      {"vorbisfile.dll", "libvorbisfile.so.3"},
      {"wavpackdll.dll", "libwavpack.so.1"},
      // our own stand-ins, in the program folder
      {"libmppenc.dll", "libmppenc.so"},
      {"MACDll.dll", "libMACDll.so"},
      {"mp4ff.dll", "libmp4ff.so"},
      {"TTALib.dll", "libTTALib.so"},
      {"VorbisDLL.dll", "libVorbisDLL.so"},
      {"WMVCORE.DLL", "libWMVCORE.so"},
      {"Melodex207.dll", "libMelodex207.so"},
  };
}

std::mutex& TableLock() {
  // Function-local statics are initialized once on first use, and that initialization is
  // thread-safe, so the lock and table exist before any caller needs them.
  static std::mutex lock;
  return lock;
}

Table& TheTable() {
  static Table table = BuiltInTable();
  return table;
}

// Each thread sees only the message left by its own last call.
thread_local std::string lastError;

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string LibraryFile(std::string_view name) {
  std::lock_guard lock(TableLock());
  auto it = TheTable().find(std::string(name));
  // A name missing from the table is returned unchanged, so it goes to dlopen as given.
  return it == TheTable().end() ? std::string(name) : it->second;
}

std::string LibraryFileName(std::string_view name) {
  std::string file = LibraryFile(name);
  auto slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

void SetLibraryFile(std::string_view name, std::string file) {
  std::lock_guard lock(TableLock());
  TheTable()[std::string(name)] = std::move(file);
}

void ResetLibraryFiles() {
  std::lock_guard lock(TableLock());
  TheTable() = BuiltInTable();
}

std::string ProgramFolder() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  // Unknown, never the current folder: what is found there is not the program's.
  if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return "";
  path.resize(static_cast<size_t>(n));
  // For "/opt/app/bin/player" this gives "/opt/app/bin". A program directly under "/" gives "",
  // which is treated as an unknown folder.
  return path.substr(0, path.rfind('/'));
}

HMODULE LoadLibrary(std::string_view name) {
  std::string file = LibraryFile(name);
  if (file.empty()) {
    lastError = "empty library name";
    return nullptr;
  }
  // Only a bare file name is looked for in the program folder. A name that contains a slash goes
  // to dlopen as it is.
  if (const std::string folder = ProgramFolder(); !folder.empty() && file.find('/') == std::string::npos) {
    std::string local = folder + "/" + file;
    if (IsFile(local)) file = local;
  }
  ::dlerror();
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    lastError = why ? why : "cannot load " + file;
    return nullptr;
  }
  lastError.clear();
  return module;
}

void* GetProcAddress(HMODULE module, const char* symbol) {
  if (!module || !symbol) {
    lastError = "no module";
    return nullptr;
  }
  ::dlerror();
  void* p = ::dlsym(module, symbol);
  if (!p) {
    const char* why = ::dlerror();
    lastError = why ? why : std::string("no symbol ") + symbol;
    return nullptr;
  }
  lastError.clear();
  return p;
}

bool FreeLibrary(HMODULE module) {
  // A null module counts as already freed and reports success.
  if (!module) return true;
  return ::dlclose(module) == 0;
}

std::string LastError() { return lastError; }

}  // namespace velmor::dynlib
