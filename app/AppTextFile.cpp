/*
 * Reads and writes line-based text files. Reading opens without blocking, refuses anything but a
 * regular file, decodes by byte-order mark into UTF-8 and splits on CR, LF or CR LF. Writing
 * follows links to the file they name and writes the bytes into a temporary created beside it. It
 * then syncs the temporary and renames it over the target, so a failure leaves the old file as it
 * was. IsTemporaryName and RemoveTemporariesIn recognise and clear temporaries that an interrupted
 * write left behind.
 */
#include "app/AppTextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace {

// A UTF-8 mark is dropped and the rest is read as UTF-8. A UTF-16 mark picks the byte order, and
// each pair of bytes after it becomes one code unit; an odd last byte is skipped. With no mark,
// the bytes are taken as UTF-8.
QString Decode(const QByteArray& ABytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(ABytes.constData());
  const qsizetype n = ABytes.size();
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return QString::fromUtf8(ABytes.mid(3));
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    const bool little = b[0] == 0xFF;
    QString text;
    text.reserve((n - 2) / 2);
    for (qsizetype i = 2; i + 1 < n; i += 2)
      text.append(QChar(little ? static_cast<char16_t>(b[i] | (b[i + 1] << 8))
                               : static_cast<char16_t>((b[i] << 8) | b[i + 1])));
    return text;
  }
  return QString::fromUtf8(ABytes);
}

}  // namespace

bool ReadTextLines(const std::string& APath, std::vector<std::string>& ALines) {
  ALines.clear();
  // Opened without waiting (a FIFO would wait for a writer), and only a regular file is read.
  const int fd = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  QFile file;
  // AutoCloseHandle hands fd to QFile, so once the open succeeds QFile closes it; only a failed
  // open needs the manual close.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  const QByteArray bytes = file.readAll();
  // On a read error ALines stays empty, as cleared at the start.
  if (file.error() != QFileDevice::NoError) return false;
  ALines = DecodeTextLines(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  return true;
}

std::vector<std::string> DecodeTextLines(std::string_view ABytes) {
  std::vector<std::string> lines;
  // Split once in UTF-8, where CR and LF are single bytes that no other character contains.
  const QByteArray bytes =
      Decode(QByteArray::fromRawData(ABytes.data(), static_cast<qsizetype>(ABytes.size()))).toUtf8();
  const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::size_t start = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // A CR LF pair counts as one line end. For example, "a\r\nb\n" gives "a" and "b", while
    // "a\r\r" gives "a" and "".
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last line end becomes one more line; a line end at the very end adds no empty
  // line.
  if (start < n) lines.emplace_back(text.substr(start));
  return lines;
}

std::string FileReplacedBy(const std::string& APath) {
  // A link is followed by its text (relative to its own folder), link after link, to the
  // name at its end, which may not exist yet: the link stays and that file is written.
  std::string path = APath;
  // At most 40 links are followed; a longer chain is reported as a loop with ELOOP.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    // The buffer starts at the link's st_size plus one, or 256 when that size is 0. It doubles
    // while readlink fills it completely, because a full buffer may mean the text was cut.
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = 0;
    for (;;) {
      n = ::readlink(path.c_str(), text.data(), text.size());
      if (n < 0) return {};
      if (static_cast<std::size_t>(n) < text.size()) break;
      text.resize(text.size() * 2);
    }
    text.resize(static_cast<std::size_t>(n));
    if (text.empty()) {
      errno = ENOENT;
      return {};
    }
    const std::size_t slash = path.rfind('/');
    // A relative link text is joined to the folder of the link. For example, link "dir/a" holding
    // "b" leads to "dir/b", while a text starting with "/" is used as it stands.
    if (text.front() != '/' && slash != std::string::npos) text = path.substr(0, slash + 1) + text;
    path = text;
  }
  errno = ELOOP;
  return {};
}

int CreateTemporaryBeside(const std::string& AFile, std::string& ATemporary) {
  // The serial is shared by every call in the process and is atomic, so concurrent calls get
  // distinct names.
  static std::atomic<unsigned> serial{0};
  const std::size_t slash = AFile.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : AFile.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? AFile : AFile.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // For example, "dir/list.slist" in process 1234 with serial 0 gives
    // "dir/.list.slist.1234-0.tmp".
    ATemporary = folder + "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
    const int fd = ::open(ATemporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    // O_EXCL makes the open fail on a name that already exists. Only that case tries the next
    // serial; any other error returns at once with errno set.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool IsTemporaryName(std::string_view AName) {
  // "." + name + "." + digits + "-" + digits + ".tmp"
  constexpr std::string_view kEnd = ".tmp";
  // A match needs a leading dot, the ".tmp" end, and NAME.digits-digits between them with NAME not
  // empty; the shortest is ten characters, as in ".a.1-2.tmp".
  if (AName.size() < 9 || AName.front() != '.' || !AName.ends_with(kEnd)) return false;
  std::string_view rest = AName.substr(1, AName.size() - 1 - kEnd.size());
  // Strips the run of digits at the end of rest and the separator before it. It fails when there
  // are no digits, nothing before them, or a different separator.
  const auto digitsBefore = [&rest](char ASeparator) {
    std::size_t i = rest.size();
    while (i > 0 && rest[i - 1] >= '0' && rest[i - 1] <= '9') --i;
    if (i == rest.size() || i == 0 || rest[i - 1] != ASeparator) return false;
    rest = rest.substr(0, i - 1);
    return true;
  };
  return digitsBefore('-') && digitsBefore('.') && !rest.empty();
}

void RemoveTemporariesIn(const std::string& AFolder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(AFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    // symlink_status does not follow links, so a link with a temporary's name is left alone. Only
    // regular files are removed, and an error on one entry is ignored.
    if (IsTemporaryName(it->path().filename().string()) &&
        it->symlink_status(kind).type() == std::filesystem::file_type::regular)
      std::filesystem::remove(it->path(), kind);
  }
}

std::string WithReason(const std::string& AText, int AError) {
  return AError == 0 ? AText : AText + " (" + std::strerror(AError) + ")";
}

bool WriteFileReplacing(const std::string& APath, std::string_view ABytes) {
  const std::string target = FileReplacedBy(APath);
  if (target.empty()) return false;
  // Written whole beside the file and moved over it: a write that fails (a full disk, a
  // folder that cannot be written or is not there) leaves the earlier file as it was and
  // nothing else.
  std::string temp;
  const int fd = CreateTemporaryBeside(target, temp);
  if (fd < 0) return false;
  struct stat st {};
  // The temporary takes the permission bits of the regular file it replaces, so the rename keeps
  // them. A new file keeps the bits from the 0666 create, as the umask leaves them.
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  int error = 0;
  // A partial write continues from where it stopped and EINTR retries; any other error stops the
  // loop with errno saved.
  for (std::size_t done = 0; error == 0 && done < ABytes.size();) {
    const ssize_t n = ::write(fd, ABytes.data() + done, ABytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      error = errno;
    }
  }
  // A disk that allocates late says it is full here, not at the write.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  // rename replaces the target in one step, so a reader sees either the old file or the whole new
  // one.
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error == 0) return true;
  ::unlink(temp.c_str());
  // errno is set again after unlink, which may have changed it, so the caller sees the first
  // failure.
  errno = error;
  return false;
}

bool WriteTextLines(const std::string& APath, const std::vector<std::string>& ALines) {
  std::string bytes;
  for (const std::string& line : ALines) {
    // Every line, the last included, gets CR LF. For example, {"a", "b"} becomes "a\r\nb\r\n".
    bytes += line;
    bytes += "\r\n";
  }
  return WriteFileReplacing(APath, bytes);
}
