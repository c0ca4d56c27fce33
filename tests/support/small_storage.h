#pragma once
// A storage that fills after a few megabytes, for tests of a full disk.
//
// As root it is a small tmpfs mounted on `folder` (a real full file system: writes
// fail with "No space left on device"). Otherwise no test may mount, and the
// process's file-size limit stands in for it (writes past `bytes` in any file of
// this process fail with "File too large"; SIGXFSZ is ignored meanwhile): a test
// then keeps its other files below the limit. Undone when destroyed.

#include <QString>
#include <cstdint>

namespace ravelin::testing {

class SmallStorage {
public:
    SmallStorage(const QString& folder, int64_t bytes);
    ~SmallStorage();
    SmallStorage(const SmallStorage&) = delete;
    SmallStorage& operator=(const SmallStorage&) = delete;

    // A file system of its own (free space measurable), not the file-size limit.
    bool isFileSystem() const { return mounted_; }
    QString describe() const;

private:
    QString folder_;
    int64_t bytes_;
    bool mounted_ = false;
    bool limited_ = false;
    uint64_t old_soft_limit_ = 0;
    void (*old_handler_)(int) = nullptr;
};

} // namespace ravelin::testing
