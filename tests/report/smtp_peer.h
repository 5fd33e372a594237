/*
 * Plays the server side of one mail dialogue on its own thread and creates the key and certificate
 * files that TLS needs. The constructor listens before it starts the thread, so a client can
 * connect as soon as it returns. The thread answers line by line as the options say and stores
 * commands and mail text under a lock, from which the test takes copies. A test calls Wait before
 * reading them, to let the dialogue finish.
 */
#pragma once
// A scripted SMTP server for the tests: one connection on a loopback address, plain, STARTTLS or TLS
// from the first byte, with a self-signed certificate made by the test. What the client said is kept.

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "report/qelcrypt.h"

namespace qeltest {

// A self-signed certificate for the given names, written as PEM files (key and certificate).
struct TCertificate {
  std::string KeyFile, CertFile;
  TCertificate(const std::string& Dir, const std::string& Name, const std::string& AltNames) {
    EVP_PKEY* Key = EVP_EC_gen("P-256");
    X509* Cert = X509_new();
    // The value 2 stands for X.509 version 3, which the extensions below require.
    X509_set_version(Cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(Cert), 1);
    // Validity starts an hour in the past, so a small clock difference does not make the
    // certificate "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(Cert), 3600);
    X509_set_pubkey(Cert, Key);
    X509_NAME* Subject = X509_get_subject_name(Cert);
    X509_NAME_add_entry_by_txt(Subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("qel test"), -1, -1, 0);
    X509_set_issuer_name(Cert, Subject);
    X509V3_CTX Ctx;
    X509V3_set_ctx(&Ctx, Cert, Cert, nullptr, nullptr, 0);
    for (auto [Nid, Value] : {std::pair<int, std::string>{NID_subject_alt_name, AltNames},
                              {NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* Ext = X509V3_EXT_conf_nid(nullptr, &Ctx, Nid, Value.c_str());
      // X509_add_ext stores a copy, so the extension is still ours to free.
      X509_add_ext(Cert, Ext, -1);
      X509_EXTENSION_free(Ext);
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(Cert, Key, EVP_sha256());
    KeyFile = Dir + "/" + Name + ".key";
    CertFile = Dir + "/" + Name + ".pem";
    FILE* F = fopen(KeyFile.c_str(), "w");
    PEM_write_PrivateKey(F, Key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(F);
    F = fopen(CertFile.c_str(), "w");
    PEM_write_X509(F, Cert);
    fclose(F);
    X509_free(Cert);
    EVP_PKEY_free(Key);
  }
};

struct TPeerOptions {
  bool ImplicitTls = false;
  bool OfferStartTls = false;
  // It must be a "250-" continuation line, since a later line ends the EHLO reply.
  std::string AuthLine;            // e.g. "250-AUTH=LOGIN": offered in the EHLO reply
  bool AuthOnlyAfterTls = false;
  bool RejectEhlo = false;
  bool SilentQuit = false;         // hang up on QUIT without a reply
  bool HangUpInData = false;       // hang up instead of answering the end of data
  // Read only when a handshake starts, through ImplicitTls or a STARTTLS command.
  std::string CertFile, KeyFile;
};

// One connection of a scripted SMTP server; what the client said is kept for the test.
class TSmtpPeer {
 public:
  // On 127.0.0.1 (or Address) and a free port (or Port, host order).
  explicit TSmtpPeer(TPeerOptions Options, uint32_t Address = htonl(INADDR_LOOPBACK), uint16_t Port = 0)
      : FOptions(std::move(Options)) {
    FListen = platform::CreateTcpSocket();
    platform::SetSocketReuseAddress(FListen);
    platform::BindSocket(FListen, Address, htons(Port));
    platform::ListenSocket(FListen, 1);
    uint32_t Local = 0;
    // With port 0 the system picks one, so the real number is read back. FPort stays in network
    // order and Port() converts it.
    platform::SocketLocalEnd(FListen, Local, FPort);
    FThread = std::thread([this] { Run(); });
  }
  // The shutdown lets an accept that is still waiting return, or join would hang when no client
  // came. The descriptor is closed only after the thread has stopped using it. With a client
  // connected, join waits for the dialogue to end.
  ~TSmtpPeer() {
    platform::ShutdownSocket(FListen);
    FThread.join();
    platform::CloseSocket(FListen);
  }
  uint16_t Port() const { return ntohs(FPort); }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> G(FLock);
    return FCommands;
  }
  std::string Data() {
    std::lock_guard<std::mutex> G(FLock);
    return FData;
  }
  // Gives up after 500 rounds of 10 ms, about 5 seconds, and returns in the same way as on
  // success.
  void Wait() {
    for (int i = 0; i < 500 && !FDone; ++i) usleep(10000);
  }

 private:
  bool Write(const std::string& S) {
    if (FSsl) return SSL_write(FSsl, S.data(), int(S.size())) == int(S.size());
    return platform::SendBytes(FSocket, S.data(), S.size()) == long(S.size());
  }
  // Multi-line replies go out in small pieces, so that the client must wait for the last line.
  bool Reply(const std::string& S) {
    // "221 bye\r\n" goes out as "221 bye" and then "\r\n".
    for (size_t i = 0; i < S.size(); i += 7) {
      if (!Write(S.substr(i, 7))) return false;
      usleep(2000);
    }
    return true;
  }
  // Looks in the buffer before reading, as one read may bring several lines. From "RSET\r\nQU" it
  // returns "RSET" and keeps "QU" for the next call. A timeout, error or closed connection gives
  // false.
  bool ReadLine(std::string& Line) {
    for (;;) {
      const size_t End = FBuffer.find("\r\n");
      if (End != std::string::npos) {
        Line = FBuffer.substr(0, End);
        FBuffer.erase(0, End + 2);
        return true;
      }
      char B[4096];
      int N;
      if (FSsl) {
        N = SSL_read(FSsl, B, sizeof B);
      } else {
        // Only the plain path polls the socket. With TLS, decrypted bytes may already wait inside
        // OpenSSL where a poll cannot see them, so that path relies on the receive timeout set in
        // StartTls.
        if (platform::WaitReadable(FSocket, 10000) != 1) return false;
        N = int(platform::ReceiveBytes(FSocket, B, sizeof B));
      }
      if (N <= 0) return false;
      FBuffer.append(B, size_t(N));
    }
  }
  bool StartTls() {
    FCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(FCtx, FOptions.CertFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(FCtx, FOptions.KeyFile.c_str(), SSL_FILETYPE_PEM);
    FSsl = SSL_new(FCtx);
    SSL_set_fd(FSsl, FSocket);
    timeval Wait{10, 0};
    // Set before SSL_accept, so that a silent client cannot block the handshake forever either.
    setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &Wait, sizeof Wait);
    return SSL_accept(FSsl) == 1;
  }
  void Note(const std::string& Line) {
    std::lock_guard<std::mutex> G(FLock);
    FCommands.push_back(Line);
  }
  void Run() {
    FSocket = platform::AcceptSocket(FListen);
    if (FSocket >= 0) Dialogue();
    if (FSsl) {
      SSL_shutdown(FSsl);
      SSL_free(FSsl);
    }
    if (FCtx) SSL_CTX_free(FCtx);
    ERR_clear_error();
    if (FSocket >= 0) platform::CloseSocket(FSocket);
    // Set last, so a Wait that sees it knows that everything is recorded and the connection is
    // closed.
    FDone = true;
  }
  void Dialogue() {
    if (FOptions.ImplicitTls && !StartTls()) return;
    if (!Reply("220 peer.test ESMTP ready\r\n")) return;
    std::string Line;
    while (ReadLine(Line)) {
      Note(Line);
      // Commands match in any letter case, while Note has already kept the line as the client sent
      // it.
      const std::string Upper = [&] {
        std::string U = Line;
        for (char& C : U) C = char(toupper(uint8_t(C)));
        return U;
      }();
      if (Upper.rfind("EHLO", 0) == 0) {
        if (FOptions.RejectEhlo) {
          Reply("502 5.5.2 say HELO\r\n");
          continue;
        }
        std::string R = "250-peer.test greets you\r\n";
        // Left out once TLS runs, so the EHLO a client repeats after the handshake gets a
        // different list.
        if (FOptions.OfferStartTls && !FSsl) R += "250-STARTTLS\r\n";
        if (!FOptions.AuthLine.empty() && (!FOptions.AuthOnlyAfterTls || FSsl)) R += FOptions.AuthLine + "\r\n";
        R += "250 8BITMIME\r\n";
        Reply(R);
      } else if (Upper.rfind("HELO", 0) == 0) {
        Reply("250 peer.test\r\n");
      } else if (Upper == "STARTTLS") {
        Reply("220 2.0.0 go ahead\r\n");
        if (!StartTls()) return;
      } else if (Upper == "AUTH LOGIN") {
        Reply("334 VXNlcm5hbWU6\r\n");
        if (!ReadLine(Line)) return;
        Note(Line);
        Reply("334 UGFzc3dvcmQ6\r\n");
        if (!ReadLine(Line)) return;
        Note(Line);
        // Any user name passes; only the second line decides. One login adds three entries to
        // Commands.
        Reply(Line == qel::Base64EncodeStr("s3cret pass") ? "235 2.7.0 ok\r\n" : "535 5.7.8 no\r\n");
      } else if (Upper.rfind("MAIL FROM:", 0) == 0) {
        Reply("250 2.1.0 ok\r\n");
      } else if (Upper.rfind("RCPT TO:", 0) == 0) {
        Reply(Upper.find("NOBODY") != std::string::npos ? "550 5.1.1 unknown\r\n" : "250 2.1.5 ok\r\n");
      } else if (Upper == "DATA") {
        Reply("354 end with <CRLF>.<CRLF>\r\n");
        std::string Data;
        for (;;) {
          if (!ReadLine(Line)) return;
          if (Line == ".") break;
          // Lines are kept as sent, so a dot doubled by the client stays doubled.
          Data += Line + "\r\n";
        }
        {
          // Stored before the hang-up check, so the test can read the text even when the client
          // gets no answer.
          std::lock_guard<std::mutex> G(FLock);
          FData = Data;
        }
        if (FOptions.HangUpInData) return;
        Reply("250 2.0.0 queued\r\n");
      } else if (Upper == "RSET") {
        Reply("250 ok\r\n");
      } else if (Upper == "QUIT") {
        if (!FOptions.SilentQuit) Reply("221 bye\r\n");
        return;
      } else {
        Reply("500 what\r\n");
      }
    }
  }

  TPeerOptions FOptions;
  int FListen = -1, FSocket = -1;
  uint16_t FPort = 0;
  SSL_CTX* FCtx = nullptr;
  // Once set, Write and ReadLine go through TLS instead of the bare socket.
  SSL* FSsl = nullptr;
  std::string FBuffer;
  // Guards FCommands and FData, which both threads use.
  std::mutex FLock;
  std::vector<std::string> FCommands;
  std::string FData;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

}  // namespace qeltest
