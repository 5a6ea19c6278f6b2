// A private base for objects that own handles, mappings or a loaded library: never copied.
#ifndef QORNETALM_QORNONCOPYABLE_H
#define QORNETALM_QORNONCOPYABLE_H

class CQorNonCopyable {
public:
    CQorNonCopyable(const CQorNonCopyable&) = delete;
    CQorNonCopyable& operator=(const CQorNonCopyable&) = delete;

protected:
    CQorNonCopyable() = default;
    ~CQorNonCopyable() = default;
};

#endif
