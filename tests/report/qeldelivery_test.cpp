/*
 * Checks how attachments are turned into parallel transfer lists, how progress areas follow the
 * chosen transports, and how files are opened for sending. The QelDelivery fixture gives each test
 * its own folder under /tmp; Make writes a real file there and hands back its path as UTF-16,
 * ready for Add. BuildTransferLists zips grouped entries into the report temp folder, and ZipNames
 * reads such an archive back without a zip library. TearDown clears both folders, so archives have
 * to be inspected inside the test body.
 */
#include "report/qeldelivery.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/utf16.h"
#include "report/qelprocess.h"

namespace {

using platform::FromUtf8;
using platform::ToUtf8;
using qel::WStr;

// The names of the entries of a zip archive, read from its local headers.
std::vector<std::string> ZipNames(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::vector<std::string> Names;
  // Reads N bytes as a little-endian number, starting at the highest byte: 50 4B 03 04 in the file
  // gives 0x04034B50. The caller has to keep At + N within Bytes.
  auto Le = [&](size_t At, int N) {
    uint32_t V = 0;
    for (int i = N - 1; i >= 0; --i) V = V << 8 | uint8_t(Bytes[At + size_t(i)]);
    return V;
  };
  size_t At = 0;
  // A local header has 30 fixed bytes, so the size test comes before any field is read. The walk
  // ends at the first other signature, normally the central directory.
  while (At + 30 <= Bytes.size() && Le(At, 4) == 0x04034B50) {
    const uint32_t NameLength = Le(At + 26, 2), Packed = Le(At + 18, 4);
    Names.push_back(Bytes.substr(At + 30, NameLength));
    // The step counts only header, name and packed data, so it relies on entries without an extra
    // field or a trailing data descriptor.
    At += 30 + NameLength + Packed;
  }
  return Names;
}

class QelDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char Pattern[] = "/tmp/qeldeliveryXXXXXX";
    ASSERT_NE(mkdtemp(Pattern), nullptr);
    Dir = Pattern;
  }
  void TearDown() override {
    std::filesystem::remove_all(Dir);
    qel::ClearReportTempFolder();
  }
  WStr Make(const std::string& Name, const std::string& Content) {
    // The stream is a temporary, destroyed at the end of this statement, so the content is on disk
    // before the path is returned.
    std::ofstream(Dir + "/" + Name) << Content;
    return FromUtf8(Dir + "/" + Name);
  }
  std::string Dir;
};

TEST_F(QelDelivery, EntriesSharingAZipNameBecomeOneArchiveInTheLists) {
  auto A = qel::NewAttachments();
  A->Add(Make("report.txt", "the report"), u"bugreport.txt", u"bug.zip", u"report");
  A->Add(Make("extra.log", "log"), u"extra.txt", u"", u"extra");
  A->Add(FromUtf8(Dir + "/missing.txt"), u"missing.txt", u"", u"missing");
  // BUG.ZIP differs from bug.zip only in case and joins the same group. The archive keeps the
  // first spelling and the place of its first entry, ahead of extra.log, while the missing file
  // leaves no gap in the lists.
  A->Add(Make("shot.png", "png bytes"), u"screenshot.png", u"BUG.ZIP", u"ScreenShot");
  qel::TTransferLists L;
  qel::BuildTransferLists(A.get(), L);
  ASSERT_EQ(L.Count(), 2u);
  ASSERT_EQ(L.SendAs.size(), 2u);
  ASSERT_EQ(L.Fields.size(), 2u);
  EXPECT_EQ(L.Files[0], qel::GetReportTempFolder() + u"bug.zip");
  EXPECT_EQ(L.SendAs[0], u"bug.zip");
  EXPECT_EQ(L.Fields[0], u"bug.zip");
  EXPECT_EQ(ZipNames(ToUtf8(L.Files[0])), (std::vector<std::string>{"bugreport.txt", "screenshot.png"}));
  EXPECT_EQ(L.Files[1], FromUtf8(Dir + "/extra.log"));
  EXPECT_EQ(L.SendAs[1], u"extra.txt");
  EXPECT_EQ(L.Fields[1], u"extra");
}

TEST_F(QelDelivery, AGroupStartsAtItsFirstEntryThatExists) {
  auto A = qel::NewAttachments();
  // The first entry of the group does not exist, so the group has to be opened by one.txt; giving
  // up at gone.txt would lose the two files that are there.
  A->Add(FromUtf8(Dir + "/gone.txt"), u"gone.txt", u"pack.zip");
  A->Add(Make("one.txt", "1"), u"one.txt", u"pack.zip");
  A->Add(Make("two.txt", "2"), u"two.txt", u"Pack.zip");
  qel::TTransferLists L;
  qel::BuildTransferLists(A.get(), L);
  ASSERT_EQ(L.Count(), 1u);
  EXPECT_EQ(ZipNames(ToUtf8(L.Files[0])), (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST_F(QelDelivery, ZipNamesThatLeaveTheFolderAndEmptyListsGiveNothing) {
  auto A = qel::NewAttachments();
  // Both source files exist, so it is the zip name, with its path upwards, that keeps the entries
  // out of the lists.
  A->Add(Make("r.txt", "r"), u"r.txt", u"../escape.zip");
  A->Add(Make("s.txt", "s"), u"s.txt", u"..");
  qel::TTransferLists L;
  qel::BuildTransferLists(A.get(), L);
  EXPECT_EQ(L.Count(), 0u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ToUtf8(qel::GetReportTempFolder())).parent_path() / "escape.zip"));
  qel::BuildTransferLists(qel::NewAttachments().get(), L);
  EXPECT_EQ(L.Count(), 0u);
  qel::BuildTransferLists(nullptr, L);
  EXPECT_EQ(L.Count(), 0u);
}

TEST(QelDeliveryAreas, FollowTheTransportsAndTheFiles) {
  constexpr qel::TModule kModule = 0x7d0000000000;
  qel::RegisterSettingsResource(kModule, qel::ProgramSettingsResource());
  qel::TIQESettings S(kModule, true);
  S.SetPrepareAttachMsg(u"prep");
  S.SetMxLookupMsg(u"mx");
  S.SetConnectMsg(u"conn");
  S.SetSendMailMsg(u"mail");
  S.SetSendAttachMsg(u"att");
  S.SetSendFinalizeMsg(u"fin");
  auto Texts = [](const std::vector<qel::TAreaPlan>& Areas) {
    std::string Out;
    for (const auto& A : Areas) Out += ToUtf8(A.Text) + ":" + std::to_string(A.Weight) + " ";
    return Out;
  };
  struct Case {
    bool Server, Client, Http;
    bool HasAttachments;
    const char* Expected;
  } Cases[] = {
      {false, false, false, true, "prep:100 "},
      {true, false, false, true, "prep:100 mx:100 conn:100 mail:100 att:100 fin:100 "},
      {false, true, false, false, "prep:100 conn:100 mail:100 fin:100 "},
      {false, false, true, true, "prep:100 conn:100 att:100 fin:100 "},
  };
  for (const Case& C : Cases) {
    S.SetMailAsSmtpServer(C.Server);
    S.SetMailAsSmtpClient(C.Client);
    S.SetUploadToCustomScript(C.Http);
    EXPECT_EQ(Texts(qel::PreparingAreas(S, C.HasAttachments)), C.Expected);
  }
  // The transfer: one area per file that opened, weighted by size div 16.
  EXPECT_EQ(Texts(qel::TransferAreas(S, {3, -1, 4}, {1600, 99, 31}, true, true)),
            "prep:500 mx:500 conn:500 mail:100 att:100 att:1 fin:1000 ");
  // S still holds the last row of the loop, so the changes come from the arguments: without the
  // two flags and without files, mx, mail and att vanish and the connect weight is 5000 in place
  // of 500.
  EXPECT_EQ(Texts(qel::TransferAreas(S, {}, {}, false, false)), "prep:500 conn:5000 fin:1000 ");
  qel::UnregisterSettingsResource(kModule);
}

TEST_F(QelDelivery, OpeningSkipsFilesThatDoNotOpenAndFailsOnlyWhenNoneDoes) {
  qel::TOpenAttachments O;
  const WStr Present = Make("here.bin", std::string(1000, 'x'));
  ASSERT_TRUE(qel::OpenAttachmentFileHandles({FromUtf8(Dir + "/none"), Present, FromUtf8(Dir)}, O));
  ASSERT_EQ(O.Handles.size(), 3u);
  EXPECT_EQ(O.Opened, 1);
  EXPECT_LT(O.Handles[0], 0);
  EXPECT_GE(O.Handles[1], 0);
  EXPECT_LT(O.Handles[2], 0);  // a folder is not a file to send
  EXPECT_EQ(O.Sizes[1], 1000u);
  // Closing overwrites the stored handle with -1, so the number is kept here to ask the system
  // about it afterwards.
  const int Fd = O.Handles[1];
  qel::CloseAttachmentFiles(O);
  EXPECT_EQ(O.Handles[1], -1);
  EXPECT_EQ(fcntl(Fd, F_GETFD), -1);  // really closed

  EXPECT_FALSE(qel::OpenAttachmentFileHandles({FromUtf8(Dir + "/none")}, O));
  // An empty list is a success: there was nothing that could fail to open.
  EXPECT_TRUE(qel::OpenAttachmentFileHandles({}, O));
}

}  // namespace
