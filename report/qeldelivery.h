#pragma once
// Attachments on their way out: before a bug report is sent, its attachment entries (the report, the
// screenshot, further files of the settings) become the flat lists every transport uses, and entries
// that share a zip-archive name are packed into one archive in the report's temporary folder. Right
// before a transfer the files are opened and the progress box gets one area per file, weighted by
// its size.
//
// The archives stay in the report's temporary folder after delivery; ClearReportTempFolder removes
// them with the folder.

#include <cstdint>
#include <memory>
#include <vector>

#include "report/qelfields.h"
#include "report/qelsettings.h"
#include "report/qelstrings.h"

namespace platform::forms {
class TForm;
}  // namespace platform::forms

namespace qel {

class IProgressAlert;

// Three parallel lists of equal length.
struct TTransferLists {
  std::vector<WStr> Files;   // full file names
  std::vector<WStr> SendAs;  // the names the receiver sees
  std::vector<WStr> Fields;  // form-field names of HTTP uploads
  size_t Count() const { return Files.size(); }
};

// A progress area to be added: its text and weight.
struct TAreaPlan {
  WStr Text;
  int64_t Weight = 0;
};

// The transfer lists of an attachment list. Files are made absolute; a file that does not exist is
// left out. Entries with a zip name (compared without regard to case) are packed into one archive per
// name, named after it, which then stands in the lists under the zip name; a group whose archive
// cannot be made is left out, as is a group whose first entry is missing until a later entry of the
// same name exists.
void BuildTransferLists(IQEAttachments* Attachments, TTransferLists& Lists);

// The areas of the progress box while preparing: preparing; then, when some transport is set,
// the MX look-up (mail as an SMTP server only), connecting, sending the mail (the mail modes only),
// the attachments (when there are any) and finishing; each of weight 100.
std::vector<TAreaPlan> PreparingAreas(IQESettings& Settings, bool HasAttachments);

// The areas laid out again for the transfer: preparing 500, the MX look-up 500 (with it), connecting
// 500 and the mail 100 when mailing (else connecting 5000), one area per opened file of its size div 16,
// finishing 1000.
std::vector<TAreaPlan> TransferAreas(IQESettings& Settings, const std::vector<int>& Handles,
                                     const std::vector<uint32_t>& Sizes, bool WithMxLookup, bool Mailing);

// The attachment files open for reading: parallel to the file list, a descriptor (-1 for a file that
// did not open) and its size. What is still open when it goes is closed.
struct TOpenAttachments {
  std::vector<int> Handles;
  std::vector<uint32_t> Sizes;
  int32_t Opened = 0;

  TOpenAttachments() = default;
  TOpenAttachments(const TOpenAttachments&) = delete;
  TOpenAttachments& operator=(const TOpenAttachments&) = delete;
  ~TOpenAttachments();
};

// Opens every file; true when at least one opened or the list is empty. A file of 4 GB or more is not
// opened: its size would not fit the 32-bit sizes the transports announce.
bool OpenAttachmentFileHandles(const std::vector<WStr>& Files, TOpenAttachments& Open);
// Closes every valid descriptor and marks it closed.
void CloseAttachmentFiles(TOpenAttachments& Open);

// The progress box of a delivery with the preparing areas, shown unless Hidden (and AutoSendBox off):
// in front of ParentWindow, or inside the send thread without parent or activation; then the transfer
// lists.
std::shared_ptr<IProgressAlert> PrepareDeliveryAttachments(IQESettings& Settings, IQEAttachments* Attachments,
                                                           bool InSendThread, bool Hidden,
                                                           platform::forms::TForm* ParentWindow,
                                                           TTransferLists& Lists);
// Opens the files and lays the box out for the transfer (TransferAreas), the preparing area done.
bool OpenAttachmentFiles(IProgressAlert* Box, IQESettings& Settings, const std::vector<WStr>& Files,
                         bool WithMxLookup, bool Mailing, TOpenAttachments& Open);

}  // namespace qel
