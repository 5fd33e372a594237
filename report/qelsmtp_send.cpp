// Delivery of a bug report by mail: one connection to the configured server for all recipients, or, with
// no server, one connection per recipient to its own mail exchanger.

#include "report/qeldelivery.h"
#include "report/qelmail.h"
#include "report/qelprogress.h"
#include "report/qelsmtp.h"

namespace qel {

std::atomic<uint16_t> DirectDeliveryPort{25};

bool SendMailToServer(const WStr& Recipients, const TOpenAttachments& Open, const TMailDelivery& Data,
                      IProgressAlert* Box) {
  AStr Server = Data.Server;
  if (Server.empty()) {
    Server = LookupMailExchanger(Recipients);
    if (Box) Box->AreaDone();
    if (Server.empty()) return false;
  }
  const uint16_t Port = Data.Server.empty() ? DirectDeliveryPort.load() : Data.Port;
  TSmtp Smtp(Server, Data.Password, Data.Account, Data.Tls, Data.Ssl, Port);
  if (Box) Box->AreaDone();
  bool Ok = Smtp.SendMail(Data.Sender.empty() ? Recipients : Data.Sender, Recipients, Data.Body, Data.Subject,
                          Data.ReplyTo);
  if (Box) Box->AreaDone();
  for (size_t i = 0; Ok && i < Open.Handles.size(); ++i) {
    if (Open.Handles[i] < 0) continue;
    Ok = Smtp.SendFile(Open.Handles[i], Open.Sizes[i], [Box](int32_t P) { if (Box) Box->SetPosition(P); },
                       i < Data.SendAs.size() ? Data.SendAs[i] : WStr());
    if (Box) Box->AreaDone();
  }
  if (Ok) Ok = Smtp.Finalize();
  return Ok;
}

bool SendBugReportMail(const WStr& Sender, const WStr& Recipients, const WStr& ReplyTo, IQESettings& Settings,
                       IProgressAlert* Box, bool Tls, bool Ssl, uint16_t Port, const WStr& Password,
                       const WStr& Account, const AStr& Server, const std::vector<WStr>& FieldNames,
                       const std::vector<WStr>& SendAsNames, const std::vector<WStr>& Files, const WStr& Body,
                       const WStr& Subject) {
  (void)FieldNames;  // mail parts are named by their send-as names only
  TOpenAttachments Open;
  if (!OpenAttachmentFiles(Box, Settings, Files, Server.empty(), true, Open)) {
    CloseAttachmentFiles(Open);
    if (Box) Box->Close();
    return false;
  }
  TMailDelivery Data{Server, Password, Account, Tls, Ssl, Port, Sender, Body, Subject, ReplyTo, SendAsNames};
  bool Ok = false;
  if (!Server.empty()) {
    Ok = SendMailToServer(Recipients, Open, Data, Box);
  } else {
    WStr List = Recipients;
    const int32_t Count = CountMailAddresses(List);
    // One group of areas per further recipient, as the first one already has its own.
    const std::vector<TAreaPlan> Group = [&] {
      std::vector<TAreaPlan> G{{Settings.GetMxLookupMsg(), 500}, {Settings.GetConnectMsg(), 5000},
                               {Settings.GetSendMailMsg(), 100}};
      for (size_t i = 0; i < Open.Handles.size(); ++i)
        if (Open.Handles[i] >= 0) G.push_back({Settings.GetSendAttachMsg(), int64_t(Open.Sizes[i] / 16)});
      G.push_back({Settings.GetSendFinalizeMsg(), 1000});
      return G;
    }();
    if (Box)
      for (int32_t r = 1; r < Count; ++r)
        for (const TAreaPlan& A : Group) Box->AddArea(A.Text, A.Weight);
    // The first recipient's group starts behind preparing (area 0).
    for (int32_t r = 0; r < Count; ++r) {
      if (SendMailToServer(MailAddressItem(List, r), Open, Data, Box)) Ok = true;
      if (Box) Box->SetCurrentArea(1 + int32_t(Group.size()) * (r + 1));
    }
  }
  if (Box) Box->Close();
  CloseAttachmentFiles(Open);
  return Ok;
}

}  // namespace qel
