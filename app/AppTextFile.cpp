#include "app/AppTextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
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

bool WriteTextLines(const std::string& APath, const std::vector<std::string>& ALines) {
  // Written beside and moved in place, so a failed write never leaves half a file.
  QSaveFile file(QString::fromStdString(APath));
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray bytes;
  for (const std::string& line : ALines) {
    bytes.append(line.data(), static_cast<qsizetype>(line.size()));
    bytes.append("\r\n", 2);
  }
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}
