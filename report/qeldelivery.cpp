/*
 * Turns attachment entries into parallel transfer lists, plans the progress areas and opens the
 * listed files for sending. BuildTransferLists runs first, since its file names feed
 * OpenAttachmentFileHandles; the handles and sizes that this yields then decide the per-file areas
 * of TransferAreas. A TOpenAttachments owns its descriptors and closes them at the latest when it
 * is destroyed.
 */
#include "report/qeldelivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/utf16.h"
#include "report/qelprocess.h"
#include "report/qelzip.h"

namespace qel {
namespace {

bool FileExists(const WStr& Path) {
  // Directories and other non-regular files count as missing; stat follows symbolic links, so a
  // link to a regular file passes.
  struct stat Info;
  return stat(platform::ToUtf8(Path).c_str(), &Info) == 0 && S_ISREG(Info.st_mode);
}

struct TEntry {
  WStr File, SendAs, Zip, Field;
};

}  // namespace

void BuildTransferLists(IQEAttachments* Attachments, TTransferLists& Lists) {
  // The reset comes before the null check, so a caller without attachments gets empty lists, not
  // stale ones.
  Lists = TTransferLists();
  if (!Attachments) return;
  // A copy of the entries, so that the list is not held while archives are packed.
  std::vector<TEntry> Entries;
  Attachments->Lock();
  for (int32_t i = 0; i < Attachments->GetItemCount(); ++i) {
    TEntry E;
    if (Attachments->GetItem(i, E.File, E.SendAs, E.Zip, E.Field)) Entries.push_back(std::move(E));
  }
  Attachments->Unlock();

  std::vector<WStr> DoneZips;  // lower case
  for (size_t i = 0; i < Entries.size(); ++i) {
    const WStr File = ExpandRelativePath(Entries[i].File);
    // This test precedes the zip handling, so a missing entry does not claim its zip name and a
    // later existing entry can still lead the group.
    if (!FileExists(File)) continue;
    if (Entries[i].Zip.empty()) {
      Lists.Files.push_back(File);
      Lists.SendAs.push_back(Entries[i].SendAs);
      Lists.Fields.push_back(Entries[i].Field);
      continue;
    }
    const WStr Key = LowerStrW(Entries[i].Zip);
    bool Done = false;
    for (const WStr& Z : DoneZips) Done |= Z == Key;
    if (Done) continue;
    // The name is recorded before packing, so a group whose archive fails is not tried again by
    // its later entries.
    DoneZips.push_back(Key);
    // This entry and every later one of the same zip name; later ones are not tested for existence
    // here (the zip writer skips what it cannot read).
    std::vector<WStr> Paths{File}, Names{Entries[i].SendAs};
    for (size_t j = i + 1; j < Entries.size(); ++j)
      if (LowerStrW(Entries[j].Zip) == Key) {
        Paths.push_back(ExpandRelativePath(Entries[j].File));
        Names.push_back(Entries[j].SendAs);
      }
    const WStr Folder = GetReportTempFolder();
    const WStr& Zip = Entries[i].Zip;
    // The zip name becomes a file name in our folder: it must not lead out of it.
    if (Folder.empty() || Zip.find(u'/') != WStr::npos || Zip.find(u'\\') != WStr::npos || Zip == u"." ||
        Zip == u"..")
      continue;
    const WStr Archive = Folder + Zip;
    // The third argument is the last index, not the count: three paths pass 2.
    if (CreateZipArchive(Archive, Paths, int32_t(Paths.size()) - 1, Names)) {
      Lists.Files.push_back(Archive);
      Lists.SendAs.push_back(Zip);
      // The entries' own field names are dropped for an archive; the zip name serves as both shown
      // name and field.
      Lists.Fields.push_back(Zip);
    }
  }
}

std::vector<TAreaPlan> PreparingAreas(IQESettings& Settings, bool HasAttachments) {
  std::vector<TAreaPlan> Areas{{Settings.GetPrepareAttachMsg(), 100}};
  const bool Server = Settings.GetMailAsSmtpServer(), Client = Settings.GetMailAsSmtpClient();
  if (Server || Client || Settings.GetUploadToCustomScript() || Settings.GetUploadToFogBugz() ||
      Settings.GetUploadToBugZilla() || Settings.GetUploadToMantis()) {
    if (Server) Areas.push_back({Settings.GetMxLookupMsg(), 100});
    Areas.push_back({Settings.GetConnectMsg(), 100});
    if (Server || Client) Areas.push_back({Settings.GetSendMailMsg(), 100});
    if (HasAttachments) Areas.push_back({Settings.GetSendAttachMsg(), 100});
    Areas.push_back({Settings.GetSendFinalizeMsg(), 100});
  }
  return Areas;
}

std::vector<TAreaPlan> TransferAreas(IQESettings& Settings, const std::vector<int>& Handles,
                                     const std::vector<uint32_t>& Sizes, bool WithMxLookup, bool Mailing) {
  std::vector<TAreaPlan> Areas{{Settings.GetPrepareAttachMsg(), 500}};
  if (WithMxLookup) Areas.push_back({Settings.GetMxLookupMsg(), 500});
  if (Mailing) {
    Areas.push_back({Settings.GetConnectMsg(), 500});
    Areas.push_back({Settings.GetSendMailMsg(), 100});
  } else {
    Areas.push_back({Settings.GetConnectMsg(), 5000});
  }
  // A 1,600,000-byte file weighs 100,000, and one under 16 bytes weighs 0. Files that did not open
  // have handle -1 and get no area.
  for (size_t i = 0; i < Handles.size() && i < Sizes.size(); ++i)
    if (Handles[i] >= 0) Areas.push_back({Settings.GetSendAttachMsg(), int64_t(Sizes[i] / 16)});
  Areas.push_back({Settings.GetSendFinalizeMsg(), 1000});
  return Areas;
}

bool OpenAttachmentFileHandles(const std::vector<WStr>& Files, TOpenAttachments& Open) {
  // Descriptors from an earlier use must be closed before the clear, which would otherwise lose
  // them.
  CloseAttachmentFiles(Open);
  Open.Handles.clear();
  Open.Sizes.clear();
  Open.Opened = 0;
  for (const WStr& File : Files) {
    int Fd = open(platform::ToUtf8(File).c_str(), O_RDONLY | O_CLOEXEC);
    uint32_t Size = 0;
    struct stat Info;
    // The checks run on the open descriptor, so they describe the very file that will be read. A
    // size of 4,294,967,295 still passes; one byte more is refused.
    if (Fd >= 0 && (fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode) || Info.st_size > int64_t(UINT32_MAX))) {
      close(Fd);
      Fd = -1;
    }
    if (Fd >= 0) {
      Size = uint32_t(Info.st_size);
      ++Open.Opened;
    }
    // Failures are pushed too, as -1 with size 0, to keep the indexes in step with Files.
    Open.Handles.push_back(Fd);
    Open.Sizes.push_back(Size);
  }
  return Open.Opened > 0 || Files.empty();
}

TOpenAttachments::~TOpenAttachments() { CloseAttachmentFiles(*this); }

void CloseAttachmentFiles(TOpenAttachments& Open) {
  // Iterating by reference stores the -1 in the list, so a repeated call, such as the
  // destructor's, does not close a descriptor number twice.
  for (int& Fd : Open.Handles)
    if (Fd >= 0) {
      close(Fd);
      Fd = -1;
    }
}

}  // namespace qel
