#pragma once
// A growable byte buffer with a cursor. The storage of SString; also usable for any bytes.
// Not thread-safe: an object is used by one thread at a time.
//
// Invariants: currentOffset <= numBytesStored <= dataHolderByteSize; numBytesStored never decreases.
// Failures of write/read/readString throw std::runtime_error and leave the block unchanged.
// If the storage cannot be grown, std::bad_alloc propagates and the block is unchanged.

#include <cstdint>

class DataBlock {
 public:
  explicit DataBlock(unsigned int noBytes);
  DataBlock(const void* data, unsigned int noBytes);
  virtual ~DataBlock();

  DataBlock(const DataBlock&) = delete;
  DataBlock& operator=(const DataBlock&) = delete;

  const unsigned char* getDataBlock() const { return dataHolder; }
  unsigned int getNumBytesStored() const { return numBytesStored; }
  unsigned int getCapacity() const { return dataHolderByteSize; }
  unsigned int getCurrentOffset() const { return currentOffset; }

  // Grows to exactly what the write needs plus 64 bytes, never by doubling.
  void write(const void* data, unsigned int noBytes, unsigned int startOffset_byte);
  void write(const void* data, unsigned int noBytes) { write(data, noBytes, currentOffset); }

  // Returns a pointer into the storage (not a copy), or null for zero bytes; moves the cursor.
  const void* read(unsigned int noBytes, unsigned int startOffset_byte);
  const void* read(unsigned int noBytes) { return read(noBytes, currentOffset); }

  // The NUL-terminated text starting at startOffset_byte within the first dataByteSize bytes.
  static const char* readString(const void* data, unsigned int dataByteSize, unsigned int startOffset_byte);
  // Same on the stored bytes; the cursor moves just past the text's NUL.
  const char* readString(unsigned int startOffset_byte);
  const char* readString() { return readString(currentOffset); }

 private:
  unsigned char* dataHolder;
  uint32_t dataHolderByteSize;
  uint32_t currentOffset;
  uint32_t numBytesStored;
};
