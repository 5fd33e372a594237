// The progress box of a delivery: made and shown while the attachments are prepared, laid out again
// with one area per file right before a transfer.

#include "report/qeldelivery.h"
#include "report/qelprogress.h"

namespace qel {

std::shared_ptr<IProgressAlert> PrepareDeliveryAttachments(IQESettings& Settings, IQEAttachments* Attachments,
                                                           bool InSendThread, bool Hidden,
                                                           platform::forms::TForm* ParentWindow,
                                                           TTransferLists& Lists) {
  auto Box = CreateProgressAlert(Settings.GetSendBoxTitle(), Settings.Module(), u"QEISEND32");
  const bool HasAttachments = Attachments && Attachments->GetItemCount() > 0;
  for (const TAreaPlan& A : PreparingAreas(Settings, HasAttachments)) Box->AddArea(A.Text, A.Weight);
  if (!Hidden || Settings.GetAutoSendPrgrBox()) {
    if (InSendThread)
      Box->Show(nullptr, false);
    else
      Box->Show(ParentWindow, true);
  }
  BuildTransferLists(Attachments, Lists);
  return Box;
}

bool OpenAttachmentFiles(IProgressAlert* Box, IQESettings& Settings, const std::vector<WStr>& Files,
                         bool WithMxLookup, bool Mailing, TOpenAttachments& Open) {
  const bool Ok = OpenAttachmentFileHandles(Files, Open);
  if (Box) {
    Box->ClearAreas();
    for (const TAreaPlan& A : TransferAreas(Settings, Open.Handles, Open.Sizes, WithMxLookup, Mailing))
      Box->AddArea(A.Text, A.Weight);
    Box->AreaDone();
  }
  return Ok;
}

}  // namespace qel
