#pragma once
// An object the audio thread reads without a lock while a control thread
// replaces it: the replacer publishes the new one, waits until no reader is
// inside, then frees the old one. Readers only increment, load and decrement.

#include <atomic>
#include <memory>

template <typename T>
class RetiringPointer
{
public:
    RetiringPointer() = default;
    ~RetiringPointer() { Replace(nullptr); }
    RetiringPointer(const RetiringPointer&) = delete;
    RetiringPointer& operator=(const RetiringPointer&) = delete;

    // Control thread; one replacer at a time.
    void Replace(std::unique_ptr<T> pNew)
    {
        T* pOld = m_pObject.exchange(pNew.release());
        while (m_iUsers.load() > 0) {
        }
        delete pOld;
    }

    // Keeps the object it read alive for its own lifetime.
    class Reader
    {
    public:
        explicit Reader(RetiringPointer& owner) : m_Owner(owner)
        {
            m_Owner.m_iUsers.fetch_add(1);
            m_pObject = m_Owner.m_pObject.load();
        }
        ~Reader() { m_Owner.m_iUsers.fetch_sub(1); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        T* get() const { return m_pObject; }

    private:
        RetiringPointer& m_Owner;
        T* m_pObject = nullptr;
    };

private:
    std::atomic<T*> m_pObject{nullptr};
    std::atomic<int> m_iUsers{0};
};
