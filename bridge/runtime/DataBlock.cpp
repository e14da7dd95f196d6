/*
 * DataBlock keeps bytes in one growable buffer. write copies bytes in at an offset no later than
 * the end of the stored data and grows the buffer to the exact need plus 64 bytes. read hands back
 * pointers into the buffer, and readString checks that a NUL ends the text within a bound. Each
 * moves the cursor past what it handled. Every check comes before any change, so a throw leaves
 * the block as it was.
 */
#include "runtime/DataBlock.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {
// snprintf truncates a longer message to fit the 100 bytes.
[[noreturn]] void fail(const char* format, int a, int b = 0) {
  char message[100];
  std::snprintf(message, sizeof message, format, a, b);
  throw std::runtime_error(message);
}
}  // namespace

DataBlock::DataBlock(unsigned int noBytes)
    : dataHolder(new unsigned char[noBytes]), dataHolderByteSize(noBytes), currentOffset(0), numBytesStored(0) {}

DataBlock::DataBlock(const void* data, unsigned int noBytes)
    : dataHolder(new unsigned char[noBytes]),
      dataHolderByteSize(noBytes),
      currentOffset(noBytes),
      numBytesStored(noBytes) {
  // The copy is skipped for zero bytes, where data may be null.
  if (noBytes != 0) std::memcpy(dataHolder, data, noBytes);
}

DataBlock::~DataBlock() { delete[] dataHolder; }

void DataBlock::write(const void* data, unsigned int noBytes, unsigned int startOffset_byte) {
  // Writing may start at the end of the stored bytes but not past it, so no gap can appear: with
  // 10 bytes stored, offset 10 appends and offset 11 throws.
  if (startOffset_byte > numBytesStored)
    fail("DataBlock::write() Offset(%d) larger then eof data (%d)", static_cast<int>(startOffset_byte),
         static_cast<int>(numBytesStored));
  if (noBytes == 0) return;
  const uint64_t end = uint64_t(startOffset_byte) + noBytes;
  if (end > dataHolderByteSize) {
    // The new size, end + 64, must fit in 32 bits.
    if (end + 64 > UINT32_MAX) throw std::bad_alloc();
    // Text taken from our own storage must survive the move.
    const auto* source = static_cast<const unsigned char*>(data);
    const bool fromOwnStorage = source >= dataHolder && source < dataHolder + dataHolderByteSize;
    const uint32_t newSize = static_cast<uint32_t>(end + 64);
    unsigned char* grown = new unsigned char[newSize];  // throws before anything changes
    if (dataHolderByteSize != 0) std::memcpy(grown, dataHolder, dataHolderByteSize);
    // Source bytes inside the old buffer are re-pointed into the new one, because the old buffer
    // is freed before the copy.
    if (fromOwnStorage) data = grown + (source - dataHolder);
    delete[] dataHolder;
    dataHolder = grown;
    dataHolderByteSize = newSize;
  }
  // memmove, because source and destination may overlap within the buffer.
  std::memmove(dataHolder + startOffset_byte, data, noBytes);
  currentOffset = static_cast<uint32_t>(end);
  if (currentOffset > numBytesStored) numBytesStored = currentOffset;
}

const void* DataBlock::read(unsigned int noBytes, unsigned int startOffset_byte) {
  // The sum is taken in 64 bits so that a large offset cannot wrap past the check.
  if (uint64_t(startOffset_byte) + noBytes > numBytesStored)
    fail("DataBlock::read() Offset(%d) larger then eof data (%d)", static_cast<int>(startOffset_byte),
         static_cast<int>(numBytesStored));
  if (noBytes == 0) return nullptr;
  currentOffset = startOffset_byte + noBytes;
  return dataHolder + startOffset_byte;
}

const char* DataBlock::readString(const void* data, unsigned int dataByteSize, unsigned int startOffset_byte) {
  if (startOffset_byte >= dataByteSize)
    fail("DataBlock::readString() Offset(%d) > eof data (%d)", static_cast<int>(startOffset_byte),
         static_cast<int>(dataByteSize));
  const char* bytes = static_cast<const char*>(data);
  // The search stops at the bound, so the text must end inside it.
  if (std::memchr(bytes + startOffset_byte, 0, dataByteSize - startOffset_byte) == nullptr)
    fail("DataBlock::readString() no null terminated string found at offset %d", static_cast<int>(startOffset_byte));
  return bytes + startOffset_byte;
}

const char* DataBlock::readString(unsigned int startOffset_byte) {
  const char* text = readString(dataHolder, numBytesStored, startOffset_byte);
  // Text "ab" at offset 5 leaves the cursor at 8.
  currentOffset = startOffset_byte + static_cast<uint32_t>(std::strlen(text)) + 1;
  return text;
}
