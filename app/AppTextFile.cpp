#include "app/AppTextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace {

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
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  const QByteArray bytes = file.readAll();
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
    if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < n) lines.emplace_back(text.substr(start));
  return lines;
}

bool WriteFileReplacing(const std::string& APath, std::string_view ABytes) {
  // Through a link, the file it names is the one replaced.
  std::string target = APath;
  struct stat st {};
  if (::lstat(APath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = ::realpath(APath.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Written whole beside the file and moved over it: a write that fails (a full disk, a
  // folder that cannot be written) leaves the earlier file as it was and nothing else.
  static std::atomic<unsigned> serial{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (folder == "." ? std::string() : folder) + "." + name + "." + std::to_string(::getpid()) + "-" +
           std::to_string(serial++) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
  bool ok = true;
  for (std::size_t done = 0; ok && done < ABytes.size();) {
    const ssize_t n = ::write(fd, ABytes.data() + done, ABytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      ok = false;
    }
  }
  // A disk that allocates late says it is full here, not at the write.
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool WriteTextLines(const std::string& APath, const std::vector<std::string>& ALines) {
  std::string bytes;
  for (const std::string& line : ALines) {
    bytes += line;
    bytes += "\r\n";
  }
  return WriteFileReplacing(APath, bytes);
}
