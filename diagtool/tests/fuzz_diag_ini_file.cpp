// libFuzzer target: any bytes are read as the tool's INI file and a key written into it, never a
// crash, a leak or undefined behaviour; the key written reads back, and the file read again agrees.
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath("fuzz.ini");
  if (FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb")) {
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
  }
  TIniFile ini(path);
  // Names taken from the input itself, so that the fuzzer can reach existing sections and keys.
  const QString words = QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<int>(size < 16 ? size : 16));
  for (const QString& section : {QString("Settings"), words}) {
    for (const QString& key : ini.ReadSection(section)) ini.ReadString(section, key, "");
    ini.ReadInteger(section, words, 7);
    ini.ReadBool(section, words, true);
  }
  ini.WriteString("Settings", "Key", "value");
  if (ini.ReadString("Settings", "Key", "") != "value") __builtin_trap();
  if (TIniFile(path).ReadString("Settings", "Key", "") != "value") __builtin_trap();
  return 0;
}
