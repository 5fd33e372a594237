#pragma once
// A table file: the rows, index, BLOB or published-updates file of one table. Each kind derives from
// TZDBTableFileManager, which holds what they share: the name and folder, the header, opening and
// creating, the flush protocol, change detection between processes, write modes, whole-file
// operations, the backup chunk stream, the structure check, and the cache of the file's buffers.
//
// File layout (little-endian; FIXED, shared with every engine that opens the file):
//
//   offset  size  field
//   0       4     CheckSum         unsigned structure checksum of the table definition
//   4       16    SignatureDigest  MD5 digest of the engine signature
//   20      4     CharacterSet     signed: 0 ANSI, 1 Unicode
//   24      1     Encrypted        1 when header and buffers are enciphered
//   25      16    PasswordDigest   MD5 digest of the encryption password; 16 zero bytes in a file that
//                                  is not enciphered (the digest is the key of every enciphered file)
//   41      4     UpdateCounter    signed; raised once by every flush of a shared table, wrapping to 1
//   45      4     NextFreeNumber   head of the chain of free buffers, 0 when empty
//   49      4     NextNumber       the number the next appended buffer gets
//   53      1     Writing          1 between the two header writes of a flush
//   54    ...     the kind's own fields; the kind rounds the header up to a multiple of 8
//
// The header lies at 0 inside a reserved region of AvailableHeaderSize bytes (TableFileReservedSize);
// the bytes after the header are never written. Buffer N (N >= 1) lies at AvailableHeaderSize +
// (N - 1) x BufferSize. An enciphered file holds the header as one Blowfish-CBC message (zero vector,
// keyed with the password digest, a tail under 8 bytes plain) and each buffer as a message of its own.
//
// Worked example: a rows file of a table of 3 columns has an 88-byte header (54 + 21 + 3 x 4 = 87,
// rounded to 88) in a region of 16,384 bytes; with 100-byte rows, row 1 lies at 16,384 and row 2 at
// 16,484.
//
// Flush protocol: the header is written with Writing = 1 (and the counter raised), then the dirty
// buffers, then the header again with Writing = 0, then the file is flushed. A process that dies
// between the two header writes leaves Writing = 1, and the next open refuses the file as needing
// repair instead of reading buffers of two versions. A flush that only appends past the end the
// header on disk names may go without the mark (FlushUnmarked; the table manager decides, see
// TZDBTableManager::WriteFiles): dying before its one header write leaves the old header and the
// buffers it counts untouched. A flush that fails leaves the buffers it did not
// write changed and queued: the next flush writes them (and ends the interrupted write), unless the
// owner discards the changes first.
//
// States: closed (no stream) -> open (Open, CreateAndOpen) -> closed (Close). While open, Modified and
// Emptied mark pending header work; the write mode is wbNormal (shared table: each released dirty
// buffer is queued), wbWhenFull (exclusive table: dirty buffers are only counted and written when room
// is needed or at a flush) or wbNever (inside a transaction: nothing reaches the file before Commit).
//
// Parked appends (a kind that asks for them, in wbNever only): a buffer appended in the transaction
// and released changed by its last holder is not queued; its saved image goes to the end of the
// parked run, images kept in number order outside the cache, and the buffer, clean now, is the next
// append's. Invariants: the parked numbers are one unbroken range [ParkFirst, ParkFirst + ParkCount);
// the run holds each one's latest image unless the cache holds that number changed (then the cached
// buffer is newer and is written after the run); no buffer of the range is queued unless it is
// changed. The flush writes the run before the queue and empties it; every discard drops it.
//
// Concurrency: none of its own. The owner drives its files from one thread at a time; every header or
// buffer transfer holds the file stream's LockStream bracket. Between processes the UpdateCounter is
// the change signal.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/files/zdbfile.h"
#include "engine/foundation/zdbbase.h"
#include "engine/foundation/zdbcommon_digest.h"
#include "engine/foundation/zdbcommon_stream.h"
#include "engine/foundation/zdbcommon_thread.h"
#include "engine/storage/zdbtable_file_buffer.h"
#include "engine/storage/zdbtable_file_owner.h"

namespace zdb {

enum class TZDBWriteBehavior : uint8_t { wbNormal, wbWhenFull, wbNever };

// Inner texts of error 601 (the %s is the kind's BufferName) and of the other errors.
inline constexpr char16_t ZDB_DETAIL_READ_HEADER[] = u"Error reading header from disk";
inline constexpr char16_t ZDB_DETAIL_FLUSH_HEADER[] = u"Error flushing header to disk";
inline constexpr char16_t ZDB_DETAIL_INVALID_NUMBER[] = u"Invalid %s number specified for retrieval from cache";
inline constexpr char16_t ZDB_DETAIL_RETRIEVE_MISSING[] = u"Cannot find %s during retrieval from cache";
inline constexpr char16_t ZDB_DETAIL_EJECT_MISSING[] = u"Cannot find %s during ejection from cache";
inline constexpr char16_t ZDB_DETAIL_READ_CACHE[] =
    u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s";
inline constexpr char16_t ZDB_DETAIL_FLUSH_IN_USE[] = u"Attempted to flush a %s from the cache while it is in use";
inline constexpr char16_t ZDB_DETAIL_FLUSH_CACHE[] = u"Error flushing %ss from cache to disk";
inline constexpr char16_t ZDB_DETAIL_TABLE_CHECKSUM[] = u"The internal structure does not match the structure in the catalog";
inline constexpr char16_t ZDB_DETAIL_REPAIR_REQUIRED[] = u"A write operation did not complete and a repair is required";
inline constexpr char16_t ZDB_MSG_TABLE_FILE_CREATED[] =
    u"The table file %s was not present on disk and was automatically created";
inline constexpr char16_t ZDB_DETAIL_BACKUP_READ[] = u"Error reading the file %s";
inline constexpr char16_t ZDB_DETAIL_BACKUP_WRITE[] = u"Error writing the file %s to the backup";
inline constexpr char16_t ZDB_DETAIL_UNKNOWN_FILE_ERROR[] = u"Unknown error occurred with the file %s (%s)";
inline constexpr char16_t ZDB_DETAIL_RESTORE_READ[] = u"Error reading the file %s from the backup";
inline constexpr char16_t ZDB_DETAIL_RESTORE_WRITE[] = u"Error writing the backup to the file %s";
inline constexpr char16_t ZDB_DETAIL_WRITE_INTERRUPTED[] = u"Write interrupted";
inline constexpr char16_t ZDB_DETAIL_BOUNDARY[] = u"Invalid %s boundary detected";
inline constexpr char16_t ZDB_DETAIL_TOTAL_COUNT[] = u"Invalid total %s count (%s)";
inline constexpr char16_t ZDB_DETAIL_FREE_POINTER[] = u"Invalid free %s list pointer (%s)";
inline constexpr char16_t ZDB_MSG_VERIFY_OBJECT[] = u"Verification error for the %s %s in the %s %s file %s (%s) - %s";
inline constexpr char16_t ZDB_MSG_VERIFY_TABLE[] = u"Verification error for the %s %s file %s (%s) - %s";

class TZDBTableFileManager {
 public:
  static constexpr int32_t BaseHeaderSize = 54;
  static constexpr int32_t WriteRunLimit = 1048576;
  static constexpr int32_t BackupPieceSize = 65536;
  static constexpr int32_t WriteListStep = 128;
  // The event's function code for opening a table.
  static constexpr int32_t OpenTableFunction = 123;

  TZDBTableFileManager(TZDBTableFileOwner& Owner, TZDBTableFileKind Kind);
  // Lets the file go and frees the cache without writing anything: each kind calls Close in its own
  // destructor, so that an exclusive table's pending buffers are written while the kind still exists.
  virtual ~TZDBTableFileManager();
  TZDBTableFileManager(const TZDBTableFileManager&) = delete;
  TZDBTableFileManager& operator=(const TZDBTableFileManager&) = delete;

  TZDBTableFileOwner& GetTableManager() const { return FTableManager; }
  TZDBTableFileKind GetKind() const { return FKind; }
  const String& GetFileName() const { return FFileName; }
  void SetFileName(StringView Value) { FFileName = String(Value); }
  const String& GetFileExtension() const { return FFileExtension; }
  // Only while closed: the name's extension is replaced too.
  void SetFileExtension(StringView Value);
  TZDBFileStream* GetFileStream() const { return FFileStream.get(); }
  TZDBMemoryStream& GetHeaderStream() const { return *FHeaderStream; }
  bool GetOpened() const { return FFileStream != nullptr; }

  // ---- header fields ----
  uint32_t GetCheckSum() const { return FCheckSum; }
  const TZDBDigest& GetSignatureDigest() const { return FSignatureDigest; }
  int32_t GetCharacterSet() const { return FCharacterSet; }
  bool GetEncrypted() const { return FEncrypted; }
  const TZDBDigest& GetPasswordDigest() const { return FPasswordDigest; }
  int32_t GetNextNumber() const { return FNextNumber; }
  int32_t GetLastNumber() const { return FNextNumber - 1; }
  // NextNumber while the free chain is empty.
  int32_t GetNextFreeNumber() const { return FNextFreeNumber == 0 ? FNextNumber : FNextFreeNumber; }
  int32_t GetStoredNextFreeNumber() const { return FNextFreeNumber; }
  void SetNextFreeNumber(int32_t Value);
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  bool GetWriting() const { return FWriting; }
  bool GetModified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  bool GetEmptied() const { return FEmptied; }

  // ---- names and places ----
  // The folder, ending with the separator.
  String GetPath() const;
  String GetFullFileName() const { return GetPath() + FFileName; }
  String GetFullBackupCopyFileName() const;
  bool FileExists() const;

  // ---- virtual operations ----
  virtual String GetDefaultFileExtension() const;
  // 407 when one more buffer would pass the file manager's limit.
  virtual void CheckFileFull();
  virtual int32_t AvailableHeaderSize() const { return TableFileReservedSize(FKind, FTableManager.GetSystemObject()); }
  virtual int32_t ActualHeaderSize() const { return BaseHeaderSize; }
  // The fewest header bytes a file may hold: a kind whose header grew reads the header of an older
  // file zero-extended to ActualHeaderSize.
  virtual int32_t MinimumHeaderSize() const { return ActualHeaderSize(); }
  virtual void ReadTableFileHeader(bool Validate);
  virtual void FlushTableFile(bool FlushToDisk);
  // The first step of a flush on its own: the header written with Writing = 1 (and the counter
  // raised) when the file has changes; the next FlushTableFile goes on from there. The table manager
  // marks all its files before it writes any, so that a process dying in between leaves a mark.
  void MarkWriting();
  bool GetWritingMarked() const { return FWritingMarked; }
  // The next flush has something to write (and MarkWriting a mark to write, for a file not temporary).
  bool GetFlushPending() const { return FModified || HasUnwrittenBuffers() || FWritingMarked; }
  // True when the next flush writes nothing that the file's header on disk counts: every buffer it
  // writes lies at or past that header's next number (appends), the header is the one this manager
  // last read or wrote, unmarked and plain, and nothing else is pending (no cut to the header, no
  // parked run, no buffers only counted). A process dying in such a flush before its header write
  // leaves the file as that header describes it.
  bool FlushWritesOnlyPastEnd();
  // FlushTableFile without the mark, for a flush FlushWritesOnlyPastEnd allowed: the one header write
  // raises the counter, as the mark would have.
  void FlushUnmarked(bool FlushToDisk);
  virtual void DiscardChanges();
  virtual void InitializeHeader();
  virtual void LoadHeader();
  virtual void ValidateHeader();
  virtual void SaveHeader(bool IncrementCounter);
  virtual void CopyHeaderFrom(const TZDBTableFileManager& /*Other*/) {}
  virtual void IncrementUpdateCounter();
  virtual void IncrementNextNumber();
  virtual void WriteDirtyBuffers();
  virtual String BufferName() const = 0;
  virtual std::unique_ptr<TZDBTableFileBuffer> CreateBuffer() = 0;
  // 601 "The <type> <name> is corrupt (<Msg>)".
  [[noreturn]] virtual void CorruptError(StringView Msg) const;
  virtual int32_t GetCacheBufferCount() const;
  virtual int32_t BufferSize() const = 0;
  virtual int32_t BufferStreamSize() const { return BufferSize(); }
  [[noreturn]] virtual void BackupReadError() const;
  [[noreturn]] virtual void BackupWriteError() const;
  [[noreturn]] virtual void BackupUnknownError(StringView Msg) const;
  [[noreturn]] virtual void RestoreReadError() const;
  [[noreturn]] virtual void RestoreWriteError() const;
  [[noreturn]] virtual void RestoreUnknownError(StringView Msg) const;
  // ObjTypeName and ObjName empty: a finding about the file itself.
  virtual void LogVerificationError(StringView Msg, StringView ObjTypeName, StringView ObjName, bool Repaired);
  virtual bool VerifyStructure(bool& FoundErrors, bool RepairErrors);
  virtual bool VerifyBuffers(bool& /*FoundErrors*/, bool /*RepairErrors*/) { return true; }
  virtual void CreateAndOpen();
  // CreateAndOpen for a manager whose header InitializeHeader set up and nothing changed since.
  void CreateAndOpenInitialized();
  virtual void Open();
  virtual void Reopen();
  virtual bool CheckForChanges();
  // True when a change check would find nothing without reading the file: the file is not open, is
  // one only this manager writes, or its header still holds the bytes last seen. Reads nothing and
  // takes no lock.
  bool UnchangedAtFirstLook();
  virtual void Close();
  virtual void StartWriting();
  virtual void StartTransaction();
  virtual void Commit(bool FlushAfterCommit, bool AdjustBuffersAfterCommit);
  virtual void Rollback();
  virtual bool Verify(bool& FoundErrors, bool RepairErrors);
  virtual void Rename(StringView NewName);
  virtual void CreateBackupCopy(bool UseRename);
  virtual void RestoreBackupCopy(bool UseRename);
  virtual void DropBackupCopy();
  virtual void Drop();
  virtual void Empty();
  // The file as chunks (int32 length, then the piece raw or as one zlib stream); an int32 0 ends it.
  // False when the progress check cancelled.
  virtual bool Backup(TZDBStream& TargetFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                      int32_t BackupCompression, bool WriteEmpty);
  virtual bool Restore(TZDBStream& SourceFileStream, int64_t TotalBackupSize, int64_t& CurrentSize,
                       int32_t BackupCompression);

  // ---- the cache ----
  // The buffer with its use count raised and its fields parsed; null when another process changed the
  // table (FoundChanges: start over). Number = NextNumber appends a new buffer. Direction: 0 none,
  // 1 forward, 2 backward.
  TZDBTableFileBuffer* RetrieveBuffer(int32_t Number, bool ReadAhead, bool& FoundChanges, int32_t ReadAheadCount,
                                      int32_t Direction);
  void ReleaseBuffer(TZDBTableFileBuffer* Buffer);
  // RetrieveBuffer of a buffer the cache holds, through the buffer that an earlier retrieval gave
  // (Known) at FreeStamp (GetFreeStamp then): the buffer with its use count raised when it is still
  // alive and still holds Number, without a look-up; null (nothing touched) otherwise.
  TZDBTableFileBuffer* RetrieveKnownBuffer(int32_t Number, TZDBTableFileBuffer* Known, uint32_t FreeStamp) {
    if (Known == nullptr || FreeStamp != FFreeStamp || Known->GetNumber() != Number) return nullptr;
    return UseCachedBuffer(*Known);
  }
  // Moves on whenever the cache lets go of a buffer object: a buffer kept from a retrieval is alive
  // while it stays the same (it may hold another number by then).
  uint32_t GetFreeStamp() const { return FFreeStamp; }
  // Frees unchanged buffers from the tail down to the capacity, or with UseMaxWrite (a batch flush)
  // down to the larger of the capacity and the most buffers one flush has written.
  void TrimCache(bool UseMaxWrite);
  // Recycle (with ModifiedOnly false): the buffer objects, up to the cache's capacity, are kept for the
  // next buffers the cache makes (see Empty) instead of being freed; any other discard frees those kept.
  void DiscardBuffers(bool ModifiedOnly, bool Recycle = false);
  void ResetCache();
  void ResetCacheStatistics();
  // Makes room for Count more buffers that are about to be cached and kept (a query's result, all of
  // whose rows are appended before any is written): the buckets grow once to their size, and the list
  // of buffers to write takes their entries, instead of both doubling again and again as they come.
  void ReserveBuffers(int32_t Count);
  TZDBWriteBehavior GetWriteBehavior() const { return FWriteBehavior; }
  // wbWhenFull while the table holds its exclusive lock, else wbNormal.
  void ResetWriteBehavior();
  int32_t GetBufferBucketCount() const { return FBufferBucketCount; }
  // The buckets in use now: a power of two, past the capacity's only while more buffers than the
  // capacity are cached.
  int32_t GetBucketSlotCount() const { return FBucketSlots; }
  int32_t GetBucketSlotLimit() const { return FBucketSlotLimit; }
  int32_t GetBufferCount() const { return FBufferCount; }
  int32_t GetWriteBufferCount() const { return FWriteBufferCount; }
  int32_t GetMaxWriteBufferCount() const { return FMaxWriteBufferCount; }
  int32_t GetMaxReadAheadBuffers() const { return FBufferBucketCount / 4; }
  TZDBTableFileBuffer* GetFirstBuffer() const { return FFirstBuffer; }
  TZDBTableFileBuffer* GetLastBuffer() const { return FLastBuffer; }
  // The cached buffer of that number, without touching the list or the statistics.
  TZDBTableFileBuffer* FindCachedBuffer(int32_t Number) const;
  // Counts a hit for a buffer of FindCachedBuffer that its reader used where it lies: a reader that
  // only looks at the image and is done with it before the cache is used again.
  void CountHit() { ++FHits; }
  const TZDBTableFileBufferPool& GetBufferPool() const { return FBufferPool; }
  int64_t GetHits() const { return FHits; }
  int64_t GetMisses() const { return FMisses; }
  int64_t GetReads() const { return FReads; }
  int64_t GetBytesRead() const { return FBytesRead; }
  int64_t GetWrites() const { return FWrites; }
  int64_t GetBytesWritten() const { return FBytesWritten; }

  // ---- reading past the cache ----
  // A scan that reads every buffer once, through a cache smaller than the file, ejected every cached
  // buffer and hashed every buffer it read, only to eject it again a moment later. Such a scan reads
  // runs into memory of its own instead and takes from the cache only the buffers the cache holds
  // (changed ones among them, which the file does not hold yet).
  //
  // The images of buffers First ... First + Count - 1 read from the file into Run in one read,
  // deciphered; Whole is how many whole buffers Run holds. False, with nothing read, when another
  // process changed the file (start over, as after a retrieval that found changes). Errors as a
  // read into the cache raises them.
  bool ReadRunPastCache(int32_t First, int32_t Count, TZDBMemoryStream& Run, int32_t& Whole);
  // Places a copy of Image (BufferSize bytes, as the file holds buffer Number now) in the cache as an
  // unchanged buffer when the cache holds none of that number; nothing otherwise.
  void CacheImage(int32_t Number, const uint8_t* Image);
  // Moves on whenever an image read from the file earlier may no longer be the buffer's: buffers
  // written or parked, or the cache discarded (changes of another process, a rollback).
  uint32_t GetCacheStamp() const { return FCacheStamp; }

  // ---- parked appends (see the file's comment) ----
  // True when buffer Number's image waits in the parked run: the file does not hold it yet.
  bool GetParked(int32_t Number) const { return Number >= FParkFirst && Number - FParkFirst < FParkCount; }
  int32_t GetParkedCount() const { return FParkCount; }
  // Buffer Number's parked image (BufferSize bytes) copied to Into, the cache left as it is: false
  // when Number is not parked or the cache holds it (a change made since it was parked is the cache's).
  bool CopyParkedImage(int32_t Number, uint8_t* Into) const;

 protected:
  // Reads buffers Number ... Number + Count - 1 into the cache (Direction 2: Number - Count + 1 ...
  // Number). A run read for the sake of buffer Wanted only (a neighbourhood, see NeighbourRun) needs
  // that one whole: the file may end before the run does.
  void ReadBuffersIntoCache(int32_t Number, int32_t Count, int32_t Direction, int32_t Wanted = 0);
  // The run read instead of buffer Number alone, which is missing from the cache: in a kind that
  // reads neighbours (SetReadsNeighbours) the aligned run of NeighbourReadBytes around it (First its
  // first buffer) while the cache has room for all of it without giving up a buffer it holds; 1
  // (Number alone) otherwise. One read of a few kilobytes costs about what the read of one row costs,
  // and a table read at random, row by row (a point query's rows, a join's probes), then takes a read
  // per few dozen rows instead of one per row.
  int32_t NeighbourRun(int32_t Number, int32_t& First) const;
  static constexpr int32_t NeighbourReadBytes = 4096;
  TZDBTableFileBuffer* GetFreeBuffer(int32_t Number);
  TZDBTableFileBuffer* EjectBuffer(int32_t Number);
  // A buffer of the file's kind outside the cache (a work copy of its owner's), initialized, in a
  // slot of the file's pool like the cached ones: one allocation fewer, and none of the heap's for a
  // file whose pool has room. It must go before the file does. ZeroImage false: the caller reads
  // no byte of the image it has not written, so a reused slot keeps an earlier buffer's bytes.
  std::unique_ptr<TZDBTableFileBuffer> CreateWorkBuffer(bool ZeroImage = true);
  // Offset of buffer Number in the file.
  int64_t BufferOffset(int32_t Number) const {
    return int64_t{AvailableHeaderSize()} + (int64_t{Number} - 1) * BufferSize();
  }
  // The settings' password digest keys the header, read and write streams.
  void KeyStreams();
  // The open file's stream; a run-time error while the file is closed.
  TZDBFileStream& Stream() const;
  // Error 600 unless Name is a plain base name.
  void CheckPlainFileName(StringView Name) const;
  // A kind whose buffers a long transaction appends in great numbers and seldom changes again (the
  // rows) parks them (see the file's comment): a buffer and its cache upkeep per row cost more memory
  // traffic than the row itself.
  void SetParksAppends(bool Value) { FParksAppends = Value; }
  // A kind read at random a buffer at a time (the rows: a point query's, a join's probes) reads the run
  // around a missing buffer with it (see NeighbourRun).
  void SetReadsNeighbours(bool Value) { FReadsNeighbours = Value; }
  // Room in the parked run for the image of a buffer appended now (its number GetNextNumber() before
  // the call, taken by it), where the buffer would be parked anyway as its holder let it go: the run
  // is open and ends at the file's end, the free chain is empty. The caller writes the whole image
  // there before anything else reads the file. Null, with nothing changed, where the append must take
  // a buffer of the cache: a temporary file's first rows stay cached (see Park).
  uint8_t* AppendParked();

 private:
  // Writes the header with Writing set; on failure the header fields are as they were.
  void WriteWritingMark();
  // FlushTableFile's work; Mark false leaves out the mark (FlushUnmarked).
  void Flush(bool FlushToDisk, bool Mark);
  void InitializeHeaderKeepingWriteMode();
  // Reads ActualHeaderSize bytes at 0 into the header stream, deciphered; false for a plain header
  // where an enciphered one was expected.
  bool LoadHeaderImage();
  void WriteHeaderImage();
  // True when the file's header holds the bytes this manager last read or wrote and nothing in
  // memory changed since: a full read would give the fields in memory again.
  bool HeaderAsLastSeen();
  TZDBTableFileBufferBucket& BucketFor(int32_t Number);
  // Buffer numbers are dense and mostly visited in runs (scans, read-ahead, appends), so the number's
  // low bits spread them evenly over a power of two of buckets, and neighbours land in neighbouring
  // buckets: a run reads the bucket array in order. A hash took a division and, for every buffer of
  // a scan, a bucket anywhere in the array.
  size_t BucketIndex(int32_t Number) const { return BucketOf(Number, FBucketSlots); }
  // The bucket of Number among Slots buckets (a power of two).
  static size_t BucketOf(int32_t Number, int32_t Slots) {
    return static_cast<uint32_t>(Number) & static_cast<uint32_t>(Slots - 1);
  }

  void LinkAtHead(TZDBTableFileBuffer& Buffer);
  void Unlink(TZDBTableFileBuffer& Buffer);
  // True when fewer than a quarter of the cache's capacity of links to the head were made since the
  // buffer's own: then at most that many buffers lie before it in the list.
  bool InRecentQuarter(const TZDBTableFileBuffer& Buffer) const {
    return FLinkCount - Buffer.FLinkStamp < static_cast<uint32_t>(FBufferBucketCount / 4);
  }
  void MoveToHead(TZDBTableFileBuffer& Buffer);
  // A retrieval's hit on a buffer the cache holds: its use count raised and its fields parsed.
  TZDBTableFileBuffer* UseCachedBuffer(TZDBTableFileBuffer& Buffer) {
    // A buffer among the most recent quarter of the list stays where it is: it cannot be ejected
    // before the three quarters behind it, and leaving it spares the move's reads of its neighbours,
    // which on a large cache are two misses on every hit.
    if (!InRecentQuarter(Buffer)) MoveToHead(Buffer);
    ++FHits;
    Buffer.IncUseCount();
    Buffer.CheckLoad();
    return &Buffer;
  }
  // A new buffer hashed under Number and linked at the head.
  TZDBTableFileBuffer* AllocateBuffer(int32_t Number);
  // Removes Buffer from its bucket and hands it back.
  std::unique_ptr<TZDBTableFileBuffer> Unhash(TZDBTableFileBuffer& Buffer, const char16_t* MissingText);
  void Hash(std::unique_ptr<TZDBTableFileBuffer> Buffer);
  void WriteRun(size_t First, size_t Count);
  // Buffers changed but not yet written: queued ones, or parked ones.
  bool HasUnwrittenBuffers() const { return FWriteBufferCount > 0 || FParkCount > 0; }
  // Parks Buffer (released changed, held by nobody) when it may be: false leaves it to the queue.
  bool Park(TZDBTableFileBuffer& Buffer);
  // The parked image of Number (GetParked).
  uint8_t* ParkedImage(int32_t Number) const;
  // Room for the image of Number, the one after the parked ones (or the first of a new run).
  uint8_t* NextParkSlot(int32_t Number);
  // Writes the parked run to the file and empties it; on failure the run stays as it was.
  void WriteParked();
  // Lets the parked run go, written or not.
  void DropParked();
  // The buffer last parked, taken for Number when it is still clean, free and parked; else null.
  TZDBTableFileBuffer* ReuseParkedSpare(int32_t Number);
  // Memory for a run of Bytes; its contents are undefined. Valid until the flush ends
  // (ReleaseRunMemory).
  uint8_t* RunMemory(int64_t Bytes);
  // Gives back what a flush's large runs took.
  void ReleaseRunMemory();
  // The streams of read-ahead runs and of write runs, made at first use: most files of a query's
  // result table never read or write a run.
  TZDBMemoryStream& RunReadStream();
  TZDBMemoryStream& RunWriteStream();
  // Reads buffers First ... First + Count - 1 into Run, deciphered; answers the whole buffers read.
  // Needed (when not negative): only the first Needed buffers must be read whole, the run may pass
  // the end of the file.
  int32_t ReadRun(int32_t First, int32_t Count, TZDBMemoryStream& Run, int32_t Needed = -1);
  void SortBuffersToWrite();
  // Hashes every cached buffer again over Count buckets.
  void RehashBuckets(int32_t Count);
  // Doubles the buckets in use when the cache holds twice as many buffers as there are buckets.
  void GrowBucketsForOneMore();
  // Back towards the capacity's count of buckets, as far as the buffers left allow at two a bucket.
  void ShrinkBuckets();
  void CutToHeader();
  // FlushTableFile's work for an emptied plain temporary file with nothing to write.
  void WriteEmptiedHeader();
  bool IsTemporaryFile() const { return FTableManager.GetTemporary() || FTableManager.GetTemporaryForSession(); }
  // An engine's own temporary file held exclusively (a query's result): nothing but this manager reads
  // it and it goes when it is closed, so a commit leaves its changes in the cache (wbWhenFull writes
  // them when room is needed). A small result then never reaches the disk.
  bool KeepsChangesInCache() const { return FTableManager.GetTemporary() && FTableManager.GetExclusiveLocked(); }
  String Detail(const char16_t* Template) const;

  friend class TZDBTableFileBufferBucket;
  friend class TZDBTableFileBuffer;

  TZDBTableFileOwner& FTableManager;
  TZDBTableFileKind FKind;
  String FFileName;
  String FFileExtension;
  std::unique_ptr<TZDBFileStream> FFileStream;
  std::unique_ptr<TZDBMemoryStream> FHeaderStream;
  uint32_t FCheckSum = 0;
  TZDBDigest FSignatureDigest;
  int32_t FCharacterSet = 0;
  bool FEncrypted = false;
  TZDBDigest FPasswordDigest;
  int32_t FNextNumber = 1;
  int32_t FNextFreeNumber = 0;
  int32_t FUpdateCounter = 0;
  bool FWriting = false;
  std::unique_ptr<TZDBMemoryStream> FReadStream;
  int32_t FReadBufferStart = 0;
  int32_t FReadBufferEnd = 0;
  // Always over memory of the manager's own (see RunMemory): nothing of a run is left unwritten, so
  // its memory is never zeroed.
  std::unique_ptr<TZDBMemoryStream> FWriteStream;
  // Room for runs up to KeptRunBytes, kept between flushes.
  std::unique_ptr<uint8_t[]> FRunMemory;
  int64_t FRunMemorySize = 0;
  // Room for larger runs during one flush: a large block of the process's store (already faulted in
  // when kept there), or heap memory when none can be had or the run is larger still.
  uint8_t* FRunBlock = nullptr;
  std::unique_ptr<uint8_t[]> FRunLarge;
  int64_t FRunLargeSize = 0;
  // The memory of the cached buffers; it outlives the buckets, whose destruction frees the last of them.
  TZDBTableFileBufferPool FBufferPool;
  TZDBTableFileBuffer* FFirstBuffer = nullptr;
  TZDBTableFileBuffer* FLastBuffer = nullptr;
  // Links made at the head of the list, wrapping; each buffer keeps the count of its latest link.
  uint32_t FLinkCount = 0;
  int32_t FBufferCount = 0;
  int32_t FBufferBucketCount = 0;
  // Side by side: a look-up reads the bucket itself, no pointer to it.
  // The buckets in use, a power of two: they start few and double as the cache fills, up to the
  // largest power of two within the capacity (FBufferBucketCount), and past it only while a
  // transaction holds more changed buffers than the capacity. A file opened for a few buffers,
  // such as a small query's result, then never builds and frees a bucket array sized for a full cache.
  int32_t FBucketSlots = 0;
  // The most buckets in use within the capacity: the largest power of two within it.
  int32_t FBucketSlotLimit = 0;
  std::vector<TZDBTableFileBufferBucket, TZDBCacheLineAllocator<TZDBTableFileBufferBucket>> FBufferBuckets;
  // Buffers of an emptied file, in no bucket and on no list, each taken again by AllocateBuffer as a new
  // buffer would be made (a query's result table is emptied and filled again at every execution: making
  // and freeing a buffer for each of its rows cost more than the row's insert itself). They lie in the
  // pool's slots: declared after it, they go before it.
  std::vector<std::unique_ptr<TZDBTableFileBuffer>> FRecycledBuffers;
  int32_t FWriteBufferCount = 0;
  int32_t FMaxWriteBufferCount = 0;
  // The buffers to write, each beside the number it had when queued (a queued buffer is changed,
  // and only unchanged buffers are taken for other numbers): sorting the list reads no buffer.
  // Its memory comes as the buckets' does: a large result's list lies in a block of the store.
  using TWriteList = std::vector<std::pair<int32_t, TZDBTableFileBuffer*>,
                                 TZDBCacheLineAllocator<std::pair<int32_t, TZDBTableFileBuffer*>>>;
  TWriteList FBuffersToWrite;
  TZDBWriteBehavior FWriteBehavior = TZDBWriteBehavior::wbNormal;
  int64_t FHits = 0;
  int64_t FMisses = 0;
  int64_t FReads = 0;
  int64_t FBytesRead = 0;
  int64_t FWrites = 0;
  int64_t FBytesWritten = 0;
  uint32_t FCacheStamp = 0;
  uint32_t FFreeStamp = 0;
  bool FModified = false;
  bool FEmptied = false;
  // The header on disk says Writing = 1 from MarkWriting until the flush ends.
  bool FWritingMarked = false;
  // An unmarked flush is writing: one that fails leaves buffers written past the end the header on
  // disk names, clean in the cache, which a discard of the changes lets go with the rest.
  bool FUnmarkedFlushing = false;
  // The parked run: images of buffers FParkFirst ... FParkFirst + FParkCount - 1, in pieces that double
  // from a page and then are large blocks (a short transaction takes little heap, a long one takes
  // blocks the process keeps, already faulted in). Each piece holds whole images.
  struct TParkPiece {
    uint8_t* Memory = nullptr;
    int32_t First = 0;
    int32_t Capacity = 0;
    // A block of the process's store; otherwise Heap owns Memory.
    bool InBlock = false;
    std::unique_ptr<uint8_t[]> Heap;
  };
  std::vector<TParkPiece> FParkPieces;
  int32_t FParkFirst = 0;
  int32_t FParkCount = 0;
  // The buffer last parked, cached and clean: the next append takes it (see ReuseParkedSpare). Cleared
  // whenever the cache lets the buffer go.
  TZDBTableFileBuffer* FParkedSpare = nullptr;
  bool FParksAppends = false;
  bool FReadsNeighbours = false;
  std::vector<uint8_t> FHeaderBeforeMark;
  // The header's bytes as the file held them when this manager last read or wrote them, as stored
  // (enciphered when the file is); empty when unknown. While the file still holds them and the
  // manager changed nothing since, the header fields in memory are the file's (see CheckForChanges).
  std::vector<uint8_t> FHeaderOnDisk;
};

}  // namespace zdb
