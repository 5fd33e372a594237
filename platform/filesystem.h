#pragma once
// Files and folders on disk for the engine's operating-system file manager, behind an interface so
// that tests can make one operation fail on purpose (a write, a lock, an open) while the rest runs on
// the real file system.
//
// What the engine expects of an open file, and how POSIX gives it:
//   - sharing: an exclusive open keeps every other open of the file out, in this process and in any
//     other, and fails itself while any other open exists; shared opens mix freely. Each open takes a
//     whole-file flock (LOCK_EX or LOCK_SH, never waiting), which belongs to its own open file
//     description, so two opens in one process meet exactly as two processes do. A create that meets
//     a sharing conflict leaves the existing file untouched (it is truncated only once the flock is
//     held).
//   - byte-range locks: exclusive and non-blocking, held by the open file description (F_OFD_SETLK),
//     so they conflict between two opens of one process as well as between processes, they may lie
//     beyond the end of the file, and they vanish when the last descriptor of the open closes or its
//     process dies. A descriptor opened for reading only takes read locks (F_RDLCK): the kernel
//     refuses write locks on it, so two read-only opens do not keep each other out of a range.
//   - the read-only attribute: a file whose permission bits grant nobody write access. An open or a
//     create for writing refuses such a file whatever the caller's rights (root included), as the
//     engine relies on the attribute to keep a file unchanged.
//   - positions: reads and writes are positioned (pread / pwrite); the caller keeps the position.
//   - rename never replaces an existing target.
// Descriptors are opened close-on-exec, so a program started by the engine does not keep a lock alive.
//
// Every operation gives 0 or the errno value of its failure; nothing here throws. Paths are UTF-8.
// Hidden and temporary files have no attribute of their own here: a hidden file is one the engine
// names with a leading dot, a temporary one is deleted by the engine at its last close.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace platform {

// The errno value that a sharing conflict gives (another open holds the file exclusively, or an
// exclusive open meets another open).
inline constexpr int kSharingViolation = 16;  // EBUSY

struct TFileOpenRequest {
  bool ReadOnly = false;   // open for reading only
  bool Exclusive = false;  // no other open of the file, here or elsewhere, may exist beside this one
  bool Create = false;     // create the file, or truncate an existing one; else it must exist
  // With Create: the file ends up readable and writable by its owner only (mode 0600), whatever the
  // umask, before anything is written into it; also an existing file that is truncated, when the
  // caller owns it.
  bool OwnerOnly = false;
};

// One piece of a gathered write: Count bytes at Bytes.
struct TWritePiece {
  const void* Bytes = nullptr;
  int64_t Count = 0;
};

// One entry of a folder as the file system describes it.
struct TFileEntry {
  std::string Name;  // the file part (listings only)
  bool Directory = false;
  bool ReadOnly = false;  // the read-only attribute: no write permission bit set
  int64_t Size = 0;
  // Local times; the creation time is the birth time where the file system keeps one, else the
  // earlier of the last modification and the last status change.
  TLocalDateTime Created;
  TLocalDateTime Modified;
};

class TFileSystem {
 public:
  virtual ~TFileSystem() = default;

  // Opens (or creates) a regular file; Handle is -1 on failure. A folder is refused with EISDIR.
  virtual int Open(const std::string& Path, const TFileOpenRequest& Request, int& Handle) = 0;
  virtual int Close(int Handle) = 0;
  // Moves up to Count bytes at Offset; Done is the number moved (short only at the end of the file
  // for a read). A write that fails part-way reports the failure.
  virtual int ReadAt(int Handle, void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) = 0;
  virtual int WriteAt(int Handle, const void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) = 0;
  // Writes the PieceCount pieces one after another from Offset, as WriteAt would write them joined
  // into one buffer (Done counts the bytes moved), without joining them: pages kept apart in memory
  // go to the file with no copy of their own.
  virtual int WriteGatherAt(int Handle, const TWritePiece* Pieces, int PieceCount, int64_t Offset, int64_t& Done) = 0;
  virtual int GetSize(int Handle, int64_t& Size) = 0;
  // Truncates or extends (with zeros) to Size.
  virtual int SetSize(int Handle, int64_t Size) = 0;
  // Writes the file's data and size through to the disk.
  virtual int Flush(int Handle) = 0;
  virtual int GetTimes(int Handle, TLocalDateTime& Created, TLocalDateTime& Modified) = 0;
  // Exclusive lock of Length (> 0) bytes from Offset, without waiting; a conflict gives EAGAIN.
  virtual int LockRange(int Handle, int64_t Offset, int64_t Length) = 0;
  virtual int UnlockRange(int Handle, int64_t Offset, int64_t Length) = 0;
  // A read-only view of the file's first Length bytes that follows every later write to the file, by
  // any process, as a read would (a shared mapping). Reading the view past the file's end as it
  // stands then is an error of the process (a bus error): the caller keeps the file at least Length
  // long while the view lives. Address is null on failure; a file system without views gives ENOSYS.
  virtual int MapStart(int Handle, int64_t Length, const void*& Address) = 0;
  virtual int UnmapStart(const void* Address, int64_t Length) = 0;

  // Moves a file or folder; an existing To is never replaced (EEXIST).
  virtual int Rename(const std::string& From, const std::string& To) = 0;
  // Deletes a file (not a folder).
  virtual int Remove(const std::string& Path) = 0;
  virtual int Stat(const std::string& Path, TFileEntry& Entry) = 0;
  // Every entry of the folder except "." and "..", in no particular order.
  virtual int List(const std::string& Folder, std::vector<TFileEntry>& Entries) = 0;
  // Creates one folder (its parent must exist).
  virtual int MakeFolder(const std::string& Path) = 0;
  // Removes one empty folder.
  virtual int RemoveFolder(const std::string& Path) = 0;
};

// The real file system (stateless; safe from any thread).
class TPosixFileSystem : public TFileSystem {
 public:
  int Open(const std::string& Path, const TFileOpenRequest& Request, int& Handle) override;
  int Close(int Handle) override;
  int ReadAt(int Handle, void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) override;
  int WriteAt(int Handle, const void* Buffer, int64_t Count, int64_t Offset, int64_t& Done) override;
  int WriteGatherAt(int Handle, const TWritePiece* Pieces, int PieceCount, int64_t Offset, int64_t& Done) override;
  int GetSize(int Handle, int64_t& Size) override;
  int SetSize(int Handle, int64_t Size) override;
  int Flush(int Handle) override;
  int GetTimes(int Handle, TLocalDateTime& Created, TLocalDateTime& Modified) override;
  int LockRange(int Handle, int64_t Offset, int64_t Length) override;
  int UnlockRange(int Handle, int64_t Offset, int64_t Length) override;
  int MapStart(int Handle, int64_t Length, const void*& Address) override;
  int UnmapStart(const void* Address, int64_t Length) override;
  int Rename(const std::string& From, const std::string& To) override;
  int Remove(const std::string& Path) override;
  int Stat(const std::string& Path, TFileEntry& Entry) override;
  int List(const std::string& Folder, std::vector<TFileEntry>& Entries) override;
  int MakeFolder(const std::string& Path) override;
  int RemoveFolder(const std::string& Path) override;
};

// The one shared instance of the real file system.
TFileSystem& PosixFileSystem();

}  // namespace platform
