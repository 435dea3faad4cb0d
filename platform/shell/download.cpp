// DownloadFile over Qt Network, written through QSaveFile so that only a complete body
// ever reaches the target name.
#include "platform/shell/download.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>

#include "platform/shell/qt_application.h"
#include "platform/shell/qt_text.h"

namespace shell {

// Fetches a URL over Qt Network into a QSaveFile and blocks in a local event loop until the reply
// finishes. Arriving chunks go to the temporary file and are counted, and progress restarts a
// stall timer. A stall or a failed write sets a flag and aborts the reply, which ends the loop
// through the same finished signal as a normal end. The flags, the reply's error, the status and
// the byte count then decide between commit and cancel, so the target name changes only in commit.
bool DownloadFile(const std::string& Url, const std::string& File, int StallTimeoutMs) {
  try {
    const QUrl url(Q(Url), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || File.empty()) return false;
    EnsureApplication();

    QSaveFile out(Q(File));
    // With the fallback on, QSaveFile could write straight into the target where the folder
    // refuses a temporary file, and a failed download would then damage the earlier contents.
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly)) return false;

    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(10);
    // The bytes as they stand on the server, so that the announced length can be checked.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = manager.get(request);

    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    // Zero or a negative value means 60000 ms, so a wait without limit cannot be asked for.
    stall.setInterval(StallTimeoutMs > 0 ? StallTimeoutMs : 60000);
    bool stalled = false, writeFailed = false;
    qint64 received = 0;

    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
      stalled = true;
      reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &stall,
                     qOverload<>(&QTimer::start));
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
      stall.start();
      // Bodies of redirects and error pages are not the file.
      const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      if (status >= 300) {
        reply->readAll();
        return;
      }
      const QByteArray chunk = reply->readAll();
      received += chunk.size();
      if (out.write(chunk) != chunk.size()) {
        writeFailed = true;
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    stall.start();
    // A quit sent before exec starts is lost, so a reply that has already finished must not enter
    // the loop.
    if (!reply->isFinished()) loop.exec();
    stall.stop();

    if (!stalled && !writeFailed) {
      const QByteArray rest = reply->readAll();
      received += rest.size();
      if (out.write(rest) != rest.size()) writeFailed = true;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    // With 1000 bytes announced and 600 received this is false; without a Content-Length the size
    // test is skipped.
    const bool complete = !stalled && !writeFailed && reply->error() == QNetworkReply::NoError &&
                          status >= 200 && status < 300 &&
                          (!announced.isValid() || announced.toLongLong() == received);
    delete reply;
    if (!complete) {
      out.cancelWriting();
      return false;
    }
    return out.commit();
  } catch (...) {
    return false;
  }
}

}  // namespace shell
