#pragma once
// Growable tables of 32-bit (or 64-bit) values in which the circuit models keep
// their unpacked coefficient tables. Filled while a model is built; the audio
// and control steps only take element pointers and store items.

#include <cstdint>
#include <cstdlib>

template <typename T>
class CQuorvelArray {
 public:
  CQuorvelArray() = default;
  virtual ~CQuorvelArray() { std::free(m_pData); }

  // Owns a malloc block: never copied implicitly.
  CQuorvelArray(const CQuorvelArray&) = delete;
  CQuorvelArray& operator=(const CQuorvelArray&) = delete;
  CQuorvelArray(CQuorvelArray&& other) noexcept : m_pData(other.m_pData), m_iCount(other.m_iCount) {
    other.m_pData = nullptr;
    other.m_iCount = 0;
  }
  CQuorvelArray& operator=(CQuorvelArray&& other) noexcept {
    if (this != &other) {
      std::free(m_pData);
      m_pData = other.m_pData;
      m_iCount = other.m_iCount;
      other.m_pData = nullptr;
      other.m_iCount = 0;
    }
    return *this;
  }

  T* m_pData = nullptr;
  int32_t m_iCount = 0;
};

class CQuorvelValueTable {
 public:
  CQuorvelValueTable() = default;
  explicit CQuorvelValueTable(int32_t id) : m_iId(id) {}
  ~CQuorvelValueTable() = default;  // members release the 64-bit array, then the 32-bit one

  CQuorvelValueTable(const CQuorvelValueTable&) = delete;
  CQuorvelValueTable& operator=(const CQuorvelValueTable&) = delete;
  CQuorvelValueTable(CQuorvelValueTable&&) noexcept = default;
  CQuorvelValueTable& operator=(CQuorvelValueTable&&) noexcept = default;

  // Appends n 32-bit values (bit patterns kept), twice when `duplicate`.
  // Throws std::bad_alloc, with the table unchanged, when it cannot grow.
  // A negative n counts as 0.
  void AppendFloats(const void* values, int32_t n, bool duplicate, bool countIt);

  int32_t GetCount() const { return m_iCount; }
  // Element i of the active array; null when the table is empty. No bounds
  // check: readers take element 0 and index from it.
  void* GetItemPointer(int32_t i) const;
  // Ignored outside the stored elements.
  void SetItem(int32_t i, int32_t v);
  int32_t GetByteSize() const { return m_iWide != 0 ? m_iCount * 8 : m_iCount * 4; }

  int32_t GetCountedTotal() const { return m_iCountedTotal; }
  int32_t GetDuplicatedCount() const { return m_iDuplicatedCount; }
  int32_t GetId() const { return m_iId; }
  int32_t GetWideFlag() const { return m_iWide; }

 private:
  int32_t m_iCount = 0;
  int32_t m_iCountedTotal = 0;
  int32_t m_iDuplicatedCount = 0;
  int32_t m_iId = 0;
  int32_t m_iWide = -1;
  CQuorvelArray<int32_t> m_Values32;
  CQuorvelArray<long long> m_Values64;
};
