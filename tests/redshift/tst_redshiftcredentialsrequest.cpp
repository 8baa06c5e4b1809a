#include "RedshiftCredentialsRequest.h"
#include "ScopedEnv.h"
#include "TestHttpServer.h"
#include "URLSessionTask.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

// "success|failure [dbUser] [dbPassword] [errorMessage] transportErrorKind", - for absent. A
// transport error shows its kind only, since its description comes from the platform.
QString describe(const CredentialsResult &result)
{
    static const char *const kinds[]
        = { "Network", "TimedOut", "Cancelled", "ReplyTooLarge", "Configuration" };
    const auto text = [](const std::optional<QString> &value) {
        return value ? u'[' + *value + u']' : u"-"_s;
    };
    return u"%1 %2 %3 %4 %5"_s.arg(result.isSuccess() ? u"success"_s : u"failure"_s,
        text(result.dbUser), text(result.dbPassword), text(result.errorMessage),
        result.transportError
            ? QString::fromLatin1(kinds[static_cast<int>(result.transportError->kind)])
            : u"-"_s);
}

struct Delivery {
    int calls = 0;
    bool onMainThread = true;
    CredentialsResult result;
    QPointer<URLSessionTask> task;
};

std::shared_ptr<RedshiftCredentialsRequest> filledRequest(const QString &region = u"us-west-2"_s)
{
    auto request = RedshiftCredentialsRequest::create();
    request->awsRegion = region;
    request->accessKeyID = u"AKIDEXAMPLE"_s;
    request->secretAccessKey = u"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"_s;
    return request;
}

// The completion also cancels its own task, which has ended by then: that must change nothing.
std::shared_ptr<Delivery> start(const std::shared_ptr<RedshiftCredentialsRequest> &request)
{
    auto delivery = std::make_shared<Delivery>();
    delivery->task = request->start([delivery](const CredentialsResult &result) {
        ++delivery->calls;
        delivery->onMainThread
            = delivery->onMainThread && QThread::currentThread() == qApp->thread();
        delivery->result = result;
        if (delivery->task) {
            delivery->task->cancel();
            delivery->task->cancel();
        }
    });
    return delivery;
}

// The cases of a data file beside this test.
QJsonArray cases(const char *name)
{
    QFile file(QFINDTESTDATA(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", name);
    return QJsonDocument::fromJson(file.readAll())[u"cases"].toArray();
}

const QByteArray credentials = "<R><DbUser>u</DbUser><DbPassword>p</DbPassword></R>";

} // namespace

class RedshiftCredentialsRequestTest : public QObject {
    Q_OBJECT

    CleanNetworkEnv m_environment;

private Q_SLOTS:
    void init() { QTest::failOnWarning(QRegularExpression(u".*"_s)); }

    void sendsTheSignedRequest_data()
    {
        QTest::addColumn<QJsonObject>("sent");
        for (const QJsonValue &sent : cases("requests.json"))
            QTest::newRow(qPrintable(sent[u"tag"].toString())) << sent.toObject();
    }

    void sendsTheSignedRequest()
    {
        QFETCH(QJsonObject, sent);
        const QString region = sent[u"region"].toString();
        const QByteArray amzDate = sent[u"amzDate"].toString().toLatin1();

        // The signed Host carries the port, so a fixed signature needs a fixed endpoint: the
        // test server stands in as the HTTP proxy that reaches it.
        TestHttpServer proxy;
        ScopedEnv httpProxy("http_proxy", proxy.url().toEncoded());
        ScopedEnv endpoint("AWS_ENDPOINT_URL", "http://redshift.example.test");
        auto request = filledRequest(region);
        for (const QJsonValue &item : sent[u"parameters"].toArray()) {
            request->parameters.append({ item[0].toString(),
                item[1].isNull() ? std::nullopt : std::optional(item[1].toString()) });
        }
        request->signingTime
            = QDateTime::fromString(QString::fromLatin1(amzDate), u"yyyyMMdd'T'HHmmss'Z'"_s);
        request->signingTime->setTimeSpec(Qt::UTC);
        const auto delivery = start(request);

        QTRY_COMPARE(delivery->calls, 1);
        QCOMPARE(proxy.requests().size(), 1);
        const RecordedRequest arrived = proxy.requests().first();
        const auto header = [&arrived](const char *name) {
            return arrived.header(name).value_or("-");
        };
        QCOMPARE(arrived.method + ' ' + arrived.target,
            "POST http://redshift.example.test/?" + sent[u"query"].toString().toLatin1());
        QCOMPARE(arrived.body, QByteArray());
        QCOMPARE(header("Host"), "redshift.example.test"_ba);
        QCOMPARE(header("X-Amz-Date"), amzDate);
        QCOMPARE(header("Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/" + amzDate.left(8) + '/' + region.toLatin1()
                + "/redshift/aws4_request, SignedHeaders=host;x-amz-date, Signature="
                + sent[u"signature"].toString().toLatin1());
    }

    void exchanges_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<CannedReply>("reply");
        QTest::addColumn<QByteArray>("arrived"); // method and target of the one request, if any
        QTest::addColumn<QString>("result");

        const QByteArray post = "POST /?Action=GetClusterCredentials";
        for (const QJsonValue &served : cases("replies.json")) {
            if (!served[u"status"].isDouble())
                continue;
            CannedReply reply { served[u"status"].toInt(), {},
                served[u"body"].toString().toUtf8() };
            const QJsonObject headers = served[u"headers"].toObject();
            for (auto it = headers.begin(); it != headers.end(); ++it)
                reply.headers.append({ it.key().toLatin1(), it.value().toString().toLatin1() });
            QTest::newRow(qPrintable(served[u"tag"].toString()))
                << u"plain"_s << reply << post << served[u"result"].toString();
        }

        const CannedReply success { 200, {}, credentials };
        const QString succeeded = u"success [u] [p] - -"_s;
        const QString network = u"failure - - - Network"_s;
        QTest::newRow("connection refused") << u"refused"_s << success << QByteArray() << network;
        QTest::newRow("TLS without AWS_CA_BUNDLE refused")
            << u"tls"_s << success << QByteArray() << network;
        QTest::newRow("TLS trusted through AWS_CA_BUNDLE")
            << u"tls+bundle"_s << success << post << succeeded;
        QTest::newRow("never answered, cancelled")
            << u"cancel"_s << CannedReply { 200, {}, credentials, true } << post
            << u"failure - - - Cancelled"_s;
        // As the HTTPS proxy, the server refuses the tunnel: nothing leaves the machine, and
        // the CONNECT line shows where the request was going.
        QTest::newRow("regional endpoint through the system proxy")
            << u"proxy:us-west-2"_s << CannedReply { 403, {}, "no" }
            << "CONNECT redshift.us-west-2.amazonaws.com:443"_ba << network;
        QTest::newRow("China endpoint through the system proxy")
            << u"proxy:cn-north-1"_s << CannedReply { 403, {}, "no" }
            << "CONNECT redshift.cn-north-1.amazonaws.com.cn:443"_ba << network;
        QTest::newRow("connection closed mid-body")
            << u"plain"_s << CannedReply { 200, {}, credentials, false, 100000 } << post << network;

        const QByteArray mebibyte = credentials + QByteArray(1024 * 1024 - credentials.size(), ' ');
        const QString tooLarge = u"failure - - - ReplyTooLarge"_s;
        QTest::newRow("body of exactly 1 MiB without length read")
            << u"plain"_s << CannedReply { 200, {}, mebibyte, false, -1 } << post << succeeded;
        QTest::newRow("body over 1 MiB by its length")
            << u"plain"_s << CannedReply { 200, {}, mebibyte + ' ' } << post << tooLarge;
        QTest::newRow("body over 1 MiB without length")
            << u"plain"_s << CannedReply { 200, {}, mebibyte + ' ', false, -1 } << post << tooLarge;
    }

    void exchanges()
    {
        QFETCH(QString, setup);
        QFETCH(CannedReply, reply);
        QFETCH(QByteArray, arrived);
        QFETCH(QString, result);

        TestHttpServer server(
            setup.startsWith(u"tls") ? TestHttpServer::Mode::Tls : TestHttpServer::Mode::Plain);
        server.setReply(reply);
        QUrl url = server.url();
        if (setup == u"refused") {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url.setPort(closed.serverPort());
        }
        const bool proxied = setup.startsWith(u"proxy:");
        ScopedEnv endpoint(proxied ? "https_proxy" : "AWS_ENDPOINT_URL_REDSHIFT", url.toEncoded());
        ScopedEnv bundle("AWS_CA_BUNDLE",
            setup == u"tls+bundle" ? std::optional(server.caBundlePath().toLocal8Bit())
                                   : std::nullopt);
        QSignalSpy received(&server, &TestHttpServer::requestReceived);
        const auto delivery = start(filledRequest(proxied ? setup.mid(6) : u"us-west-2"_s));
        if (setup == u"cancel") {
            QVERIFY(received.wait());
            QVERIFY(delivery->task);
            delivery->task->cancel();
            delivery->task->cancel();
        }

        QTRY_COMPARE(delivery->calls, 1);
        QVERIFY(delivery->onMainThread);
        QCOMPARE(describe(delivery->result), result);
        if (delivery->result.transportError)
            QVERIFY(!delivery->result.transportError->description.isEmpty());
        QTRY_VERIFY(delivery->task.isNull());
        QCOMPARE(delivery->calls, 1);
        QByteArrayList requests;
        for (const RecordedRequest &request : server.requests())
            requests << request.method + ' ' + request.target;
        QCOMPARE(requests, arrived.isEmpty() ? QByteArrayList() : QByteArrayList { arrived });
    }

    void refusesUnusableSettings_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("mentioned");

        const QByteArray redshift = "AWS_ENDPOINT_URL_REDSHIFT";
        const QByteArray general = "AWS_ENDPOINT_URL";
        QTest::newRow("override not a URL") << redshift << "not a url"_ba << u"not a url"_s;
        QTest::newRow("override with another scheme")
            << general << "ftp://127.0.0.1:21"_ba << u"ftp://127.0.0.1:21"_s;
        QTest::newRow("override without host") << redshift << "http:///x"_ba << u"http:///x"_s;
        QTest::newRow("override with path")
            << general << "http://127.0.0.1:9/api"_ba << u"http://127.0.0.1:9/api"_s;
        QTest::newRow("override with user, password not shown")
            << redshift << "https://me:hunter2@example.test"_ba << u"https://me@example.test"_s;
        QTest::newRow("CA bundle missing")
            << "AWS_CA_BUNDLE"_ba
            << "/nonexistent/ca.pem"_ba << u"cannot be read: /nonexistent"_s;
        // "@text": a readable file that holds no certificate.
        QTest::newRow("CA bundle without certificate") << "AWS_CA_BUNDLE"_ba
                                                       << "@text"_ba << u"no PEM certificate"_s;
    }

    void refusesUnusableSettings()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, mentioned);

        TestHttpServer server;
        // The general override names a working server throughout, so refusing a bad Redshift
        // override also shows that it is read first.
        ScopedEnv general("AWS_ENDPOINT_URL", server.url().toEncoded());
        ScopedEnv setting(variable.constData(),
            value == "@text" ? QFINDTESTDATA("replies.json").toLocal8Bit() : value);
        const auto delivery = start(filledRequest());

        QVERIFY(delivery->task.isNull());
        QCOMPARE(delivery->calls, 0);
        QTRY_COMPARE(delivery->calls, 1);
        QVERIFY(delivery->onMainThread);
        QCOMPARE(describe(delivery->result), u"failure - - - Configuration"_s);
        const QString description = delivery->result.transportError->description;
        QVERIFY2(description.contains(QString::fromLatin1(variable))
                && description.contains(mentioned) && !description.contains(u"hunter2"),
            qPrintable(description));
        QVERIFY(server.requests().isEmpty());
    }

    void sendsNothingWithoutRegionOrKeys_data()
    {
        QTest::addColumn<QStringList>("missing");
        QTest::addColumn<bool>("emptyText"); // rather than absent

        const QStringList all { u"AWS region"_s, u"access key ID"_s, u"secret access key"_s };
        QTest::newRow("no region") << QStringList { all[0] } << false;
        QTest::newRow("empty access key ID") << QStringList { all[1] } << true;
        QTest::newRow("nothing at all") << all << false;
    }

    void sendsNothingWithoutRegionOrKeys()
    {
        QFETCH(QStringList, missing);
        QFETCH(bool, emptyText);

        const auto field = [&](const QString &name) -> std::optional<QString> {
            if (!missing.contains(name))
                return u"x"_s;
            return emptyText ? std::optional(QString()) : std::nullopt;
        };
        TestHttpServer server;
        ScopedEnv endpoint("AWS_ENDPOINT_URL_REDSHIFT", server.url().toEncoded());
        auto request = RedshiftCredentialsRequest::create();
        request->awsRegion = field(u"AWS region"_s);
        request->accessKeyID = field(u"access key ID"_s);
        request->secretAccessKey = field(u"secret access key"_s);
        const auto delivery = start(request);

        QVERIFY(delivery->task.isNull());
        QCOMPARE(delivery->calls, 0);
        QTRY_COMPARE(delivery->calls, 1);
        QVERIFY(delivery->onMainThread);
        const QString message = delivery->result.errorMessage.value_or(QString());
        QCOMPARE(describe(delivery->result), u"failure - - [%1] -"_s.arg(message));
        for (const QString &name : { u"AWS region"_s, u"access key ID"_s, u"secret access key"_s })
            QVERIFY2(message.contains(name) == missing.contains(name), qPrintable(message));
        QVERIFY(server.requests().isEmpty());
    }

    void readsReplies_data()
    {
        QTest::addColumn<QJsonObject>("reply");

        for (const QJsonValue &reply : cases("replies.json"))
            QTest::newRow(qPrintable(reply[u"tag"].toString())) << reply.toObject();
    }

    void readsReplies()
    {
        QFETCH(QJsonObject, reply);

        auto request = RedshiftCredentialsRequest::create();
        std::optional<TransportError> transportError;
        if (reply[u"transport"].toBool())
            transportError = TransportError { TransportError::Kind::Network, u"Refused"_s };
        std::optional<CredentialsResult> delivered;
        request->handleTaskCompletion(reply[u"body"].toString().toUtf8(), transportError,
            [&delivered](const CredentialsResult &result) { delivered = result; });
        QVERIFY(!delivered);

        if (reply.contains(u"contents")) {
            QJsonObject contents;
            for (auto it = request->elementContents.cbegin(); it != request->elementContents.cend();
                 ++it)
                contents.insert(it.key(), it.value());
            QCOMPARE(QJsonDocument(contents).toJson(QJsonDocument::Compact),
                QJsonDocument(reply[u"contents"].toObject()).toJson(QJsonDocument::Compact));
            QStringList open = request->openElements.values();
            open.sort();
            QCOMPARE(open, reply[u"open"].toVariant().toStringList());
        }
        QTRY_VERIFY(delivered);
        QCOMPARE(describe(*delivered), reply[u"result"].toString());
        QCOMPARE(delivered->transportError, transportError);
    }
};

QTEST_GUILESS_MAIN(RedshiftCredentialsRequestTest)
#include "tst_redshiftcredentialsrequest.moc"
