#include "RedshiftCredentialsRequest.h"
#include "ScopedEnv.h"
#include "TestHttpServer.h"
#include "URLSessionTask.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

using namespace Qt::StringLiterals;

namespace {

struct Delivery {
    int calls = 0;
    bool onMainThread = true;
    CredentialsResult result;
};

QString kindName(TransportError::Kind kind)
{
    switch (kind) {
    case TransportError::Kind::Network:
        return u"Network"_s;
    case TransportError::Kind::TimedOut:
        return u"TimedOut"_s;
    case TransportError::Kind::Cancelled:
        return u"Cancelled"_s;
    case TransportError::Kind::ReplyTooLarge:
        return u"ReplyTooLarge"_s;
    case TransportError::Kind::Configuration:
        return u"Configuration"_s;
    }
    return u"?"_s;
}

// One comparable line per result; a transport error shows its kind only, since its
// description comes from the platform.
QString describe(const CredentialsResult &result)
{
    const auto text = [](const std::optional<QString> &value) {
        return value ? u'[' + *value + u']' : u"absent"_s;
    };
    return u"dbUser=%1 dbPassword=%2 errorMessage=%3 transportError=%4 success=%5"_s.arg(
        text(result.dbUser), text(result.dbPassword), text(result.errorMessage),
        result.transportError ? kindName(result.transportError->kind) : u"none"_s,
        result.isSuccess() ? u"yes"_s : u"no"_s);
}

QString expected(std::optional<QString> user,
    std::optional<QString> password,
    std::optional<QString> message,
    std::optional<TransportError::Kind> kind = std::nullopt)
{
    CredentialsResult result { user, password, message, std::nullopt };
    if (kind)
        result.transportError = TransportError { *kind, QString() };
    return describe(result);
}

std::shared_ptr<RedshiftCredentialsRequest> filledRequest(const URLQueryItems &parameters = {})
{
    auto request = RedshiftCredentialsRequest::create();
    request->awsRegion = u"us-west-2"_s;
    request->accessKeyID = u"AKIDEXAMPLE"_s;
    request->secretAccessKey = u"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"_s;
    request->parameters = parameters;
    return request;
}

std::shared_ptr<Delivery> start(const std::shared_ptr<RedshiftCredentialsRequest> &request,
    QPointer<URLSessionTask> *task = nullptr)
{
    auto delivery = std::make_shared<Delivery>();
    const QPointer<URLSessionTask> started
        = request->start([delivery](const CredentialsResult &result) {
              ++delivery->calls;
              delivery->onMainThread = delivery->onMainThread
                  && QThread::currentThread() == QCoreApplication::instance()->thread();
              delivery->result = result;
          });
    if (task)
        *task = started;
    return delivery;
}

QByteArray headerOf(const RecordedRequest &request, const QByteArray &name)
{
    return request.header(name).value_or("<absent>"_ba);
}

QByteArray endpointOf(const TestHttpServer &server)
{
    return server.url().toEncoded();
}

const QByteArray successDocument
    = "<GetClusterCredentialsResponse xmlns=\"http://redshift.amazonaws.com/doc/2012-12-01/\">\n"
      "  <GetClusterCredentialsResult>\n"
      "    <DbUser>IAM:alice</DbUser>\n"
      "    <Expiration>2024-01-01T00:15:00Z</Expiration>\n"
      "    <DbPassword>EXAMPLEpassword/+=</DbPassword>\n"
      "  </GetClusterCredentialsResult>\n"
      "  <ResponseMetadata><RequestId>1234</RequestId></ResponseMetadata>\n"
      "</GetClusterCredentialsResponse>\n";

const QByteArray errorDocument
    = "<ErrorResponse xmlns=\"http://redshift.amazonaws.com/doc/2012-12-01/\">\n"
      "  <Error><Type>Sender</Type><Code>InvalidClientTokenId</Code>\n"
      "    <Message>The security token included in the request is invalid.</Message>\n"
      "  </Error>\n"
      "  <RequestId>5678</RequestId>\n"
      "</ErrorResponse>\n";

} // namespace

class RedshiftCredentialsRequestTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void shouldSendTheCallersParametersWithActionLast_data();
    void shouldSendTheCallersParametersWithActionLast();
    void shouldSignForTheGivenInstant_data();
    void shouldSignForTheGivenInstant();
    void shouldGoToTheRegionalEndpointThroughTheSystemProxy_data();
    void shouldGoToTheRegionalEndpointThroughTheSystemProxy();

    void shouldJudgeTheReplyByItsBody_data();
    void shouldJudgeTheReplyByItsBody();
    void shouldReportEndingsWithoutReplyAsTransportErrors_data();
    void shouldReportEndingsWithoutReplyAsTransportErrors();
    void shouldTrustTheCABundle();
    void shouldDeliverOneCancellation();
    void shouldIgnoreCancelAfterCompletion();

    void shouldRefuseUnusableConfiguration_data();
    void shouldRefuseUnusableConfiguration();
    void shouldPreferTheRedshiftEndpointOverride();
    void shouldNotSendWithoutRegionOrKeys_data();
    void shouldNotSendWithoutRegionOrKeys();

    void shouldGatherElementTexts_data();
    void shouldGatherElementTexts();
    void shouldBoundEntityExpansion();
    void shouldExtractTheResult_data();
    void shouldExtractTheResult();

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_environment;
};

void RedshiftCredentialsRequestTest::initTestCase()
{
    // Nothing from the machine's environment may route loopback elsewhere or add trust.
    for (const char *name : { "http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "AWS_ENDPOINT_URL",
             "AWS_ENDPOINT_URL_REDSHIFT", "AWS_CA_BUNDLE" })
        m_environment.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
}

void RedshiftCredentialsRequestTest::init()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

void RedshiftCredentialsRequestTest::shouldSendTheCallersParametersWithActionLast_data()
{
    QTest::addColumn<URLQueryItems>("parameters");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("no parameters") << URLQueryItems {} << "/?Action=GetClusterCredentials"_ba;
    QTest::newRow("caller's order kept") << URLQueryItems {
        { u"DbUser"_s, u"alice"_s }, { u"ClusterIdentifier"_s, u"examplecluster"_s },
        { u"DbName"_s, u"dev"_s }
    } << "/?DbUser=alice&ClusterIdentifier=examplecluster&DbName=dev&Action=GetClusterCredentials"_ba;
    QTest::newRow("every earlier Action dropped")
        << URLQueryItems { { u"Action"_s, u"DeleteCluster"_s }, { u"DbUser"_s, u"alice"_s },
               { u"Action"_s, std::nullopt }, { u"Action"_s, u"GetClusterCredentials"_s } }
        << "/?DbUser=alice&Action=GetClusterCredentials"_ba;
    QTest::newRow("Action in other letter case kept") << URLQueryItems { { u"action"_s, u"x"_s },
        { u"ACTION"_s, std::nullopt } } << "/?action=x&ACTION&Action=GetClusterCredentials"_ba;
    QTest::newRow("names and values percent-encoded")
        << URLQueryItems { { u"DbGroups.DbGroup.1"_s, u"a b/c+d=e&f~"_s } }
        << "/?DbGroups.DbGroup.1=a%20b%2Fc%2Bd%3De%26f~&Action=GetClusterCredentials"_ba;
}

void RedshiftCredentialsRequestTest::shouldSendTheCallersParametersWithActionLast()
{
    QFETCH(URLQueryItems, parameters);
    QFETCH(QByteArray, target);

    TestHttpServer server;
    server.setReply({ 200, {}, successDocument });
    ScopedEnv endpoint("AWS_ENDPOINT_URL_REDSHIFT", endpointOf(server));
    auto request = filledRequest(parameters);
    const auto delivery = start(request);

    QTRY_COMPARE(delivery->calls, 1);
    QCOMPARE(server.requests().size(), 1);
    const RecordedRequest sent = server.requests().first();
    QCOMPARE(sent.method, "POST"_ba);
    QCOMPARE(sent.target, target);
    QCOMPARE(sent.body, QByteArray());
    QCOMPARE(headerOf(sent, "Content-Length"), "0"_ba);
    QCOMPARE(headerOf(sent, "Content-Type"), "<absent>"_ba);
    QCOMPARE(headerOf(sent, "Host"), "127.0.0.1:" + QByteArray::number(server.url().port()));
    QVERIFY(sent.header("X-Amz-Date").has_value());
    QVERIFY(headerOf(sent, "Authorization").startsWith("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/"));
    QCOMPARE(
        request->parameters.last(), (URLQueryItem { u"Action"_s, u"GetClusterCredentials"_s }));
}

void RedshiftCredentialsRequestTest::shouldSignForTheGivenInstant_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<URLQueryItems>("parameters");
    QTest::addColumn<QDateTime>("instant");
    QTest::addColumn<QByteArray>("amzDate");
    QTest::addColumn<QByteArray>("authorization");

    QTest::newRow("group names sorted as text")
        << u"us-west-2"_s
        << URLQueryItems { { u"ClusterIdentifier"_s, u"examplecluster"_s },
               { u"DbUser"_s, u"alice"_s }, { u"DbName"_s, u"dev"_s },
               { u"DurationSeconds"_s, u"900"_s }, { u"DbGroups.DbGroup.2"_s, u"g2"_s },
               { u"DbGroups.DbGroup.10"_s, u"g10"_s }, { u"DbGroups.DbGroup.1"_s, u"g1"_s } }
        << QDateTime(QDate(2015, 8, 30), QTime(12, 36), Qt::UTC) << "20150830T123600Z"_ba
        << "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-west-2/redshift/aws4_request, "
           "SignedHeaders=host;x-amz-date, "
           "Signature=0e1ee848e95e01ba247a4202c454155e073933376d1457ad96c3ac9219ec4dfe"_ba;
    QTest::newRow("encoded value and item without value")
        << u"eu-central-1"_s
        << URLQueryItems { { u"DbUser"_s, u"bob o'neil/ü"_s }, { u"AutoCreate"_s, std::nullopt } }
        << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC) << "20240229T235959Z"_ba
        << "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240229/eu-central-1/redshift/aws4_request, "
           "SignedHeaders=host;x-amz-date, "
           "Signature=0a9b5666c61f16ad2c87c1c2eb0b69dc554865d3345ca94ad8efa759aadf27be"_ba;
}

void RedshiftCredentialsRequestTest::shouldSignForTheGivenInstant()
{
    QFETCH(QString, region);
    QFETCH(URLQueryItems, parameters);
    QFETCH(QDateTime, instant);
    QFETCH(QByteArray, amzDate);
    QFETCH(QByteArray, authorization);

    // The signed Host carries the port, so a fixed signature needs a fixed endpoint: the
    // test server stands in as the HTTP proxy that reaches it.
    TestHttpServer proxy;
    ScopedEnv httpProxy("http_proxy", endpointOf(proxy));
    ScopedEnv endpoint("AWS_ENDPOINT_URL", "http://redshift.example.test");
    auto request = filledRequest(parameters);
    request->awsRegion = region;
    request->signingTime = instant;
    const auto delivery = start(request);

    QTRY_COMPARE(delivery->calls, 1);
    QCOMPARE(proxy.requests().size(), 1);
    const RecordedRequest sent = proxy.requests().first();
    QVERIFY2(sent.target.startsWith("http://redshift.example.test/?"), sent.target.constData());
    QCOMPARE(headerOf(sent, "Host"), "redshift.example.test"_ba);
    QCOMPARE(headerOf(sent, "X-Amz-Date"), amzDate);
    QCOMPARE(headerOf(sent, "Authorization"), authorization);
}

void RedshiftCredentialsRequestTest::shouldGoToTheRegionalEndpointThroughTheSystemProxy_data()
{
    QTest::addColumn<QString>("region");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("commercial partition")
        << u"us-west-2"_s << "redshift.us-west-2.amazonaws.com:443"_ba;
    QTest::newRow("China partition")
        << u"cn-north-1"_s << "redshift.cn-north-1.amazonaws.com.cn:443"_ba;
}

void RedshiftCredentialsRequestTest::shouldGoToTheRegionalEndpointThroughTheSystemProxy()
{
    QFETCH(QString, region);
    QFETCH(QByteArray, target);

    // The test server plays an HTTPS proxy that refuses the tunnel, so nothing leaves the
    // machine and the CONNECT line shows where the request was going.
    TestHttpServer proxy;
    proxy.setReply({ 403, {}, "no" });
    ScopedEnv httpsProxy("https_proxy", endpointOf(proxy));
    auto request = filledRequest();
    request->awsRegion = region;
    const auto delivery = start(request);

    QTRY_COMPARE(delivery->calls, 1);
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().first().method, "CONNECT"_ba);
    QCOMPARE(proxy.requests().first().target, target);
    QCOMPARE(describe(delivery->result),
        expected(std::nullopt, std::nullopt, std::nullopt, TransportError::Kind::Network));
}

void RedshiftCredentialsRequestTest::shouldJudgeTheReplyByItsBody_data()
{
    QTest::addColumn<CannedReply>("reply");
    QTest::addColumn<QString>("result");

    QTest::newRow("success") << CannedReply { 200, { { "Content-Type", "text/xml" } },
        successDocument } << expected(u"IAM:alice"_s, u"EXAMPLEpassword/+="_s, std::nullopt);
    QTest::newRow("error document with 403")
        << CannedReply { 403, {}, errorDocument }
        << expected(std::nullopt, std::nullopt,
               u"The security token included in the request is invalid."_s);
    QTest::newRow("success document with 500 still a success") << CannedReply { 500, {},
        successDocument } << expected(u"IAM:alice"_s, u"EXAMPLEpassword/+="_s, std::nullopt);
    QTest::newRow("302 with body not followed")
        << CannedReply { 302, { { "Location", "/elsewhere" } }, "<R><Error>moved</Error></R>" }
        << expected(std::nullopt, std::nullopt, u"moved"_s);
    QTest::newRow("HTML 502") << CannedReply { 502, { { "Content-Type", "text/html" } },
        "<html><head><title>502 Bad Gateway</title></head>"
        "<body><center>Bad Gateway<br></center></body></html>" }
                              << expected(std::nullopt, std::nullopt, std::nullopt);
    QTest::newRow("empty body") << CannedReply { 200, {}, {} }
                                << expected(std::nullopt, std::nullopt, std::nullopt);
    QTest::newRow("body cut inside DbUser")
        << CannedReply { 200, {}, "<R><DbPassword>p</DbPassword><DbUser>ali" }
        << expected(u""_s, u"p"_s, std::nullopt);

    const QByteArray credentials = "<R><DbUser>u</DbUser><DbPassword>p</DbPassword>";
    QByteArray largest
        = credentials + QByteArray(1024 * 1024 - credentials.size() - 4, ' ') + "</R>";
    QTest::newRow("body of exactly 1 MiB read")
        << CannedReply { 200, {}, largest } << expected(u"u"_s, u"p"_s, std::nullopt);
    QTest::newRow("body of 1 MiB without length read")
        << CannedReply { 200, {}, largest, false, -1 } << expected(u"u"_s, u"p"_s, std::nullopt);
}

void RedshiftCredentialsRequestTest::shouldJudgeTheReplyByItsBody()
{
    QFETCH(CannedReply, reply);
    QFETCH(QString, result);

    TestHttpServer server;
    server.setReply(reply);
    ScopedEnv endpoint("AWS_ENDPOINT_URL_REDSHIFT", endpointOf(server));
    QPointer<URLSessionTask> task;
    const auto delivery = start(filledRequest(), &task);

    QTRY_COMPARE(delivery->calls, 1);
    QVERIFY(delivery->onMainThread);
    QCOMPARE(describe(delivery->result), result);
    QTRY_VERIFY(task.isNull());
    QCOMPARE(delivery->calls, 1);
    QCOMPARE(server.requests().size(), 1);
}

void RedshiftCredentialsRequestTest::shouldReportEndingsWithoutReplyAsTransportErrors_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<CannedReply>("reply");
    QTest::addColumn<TransportError::Kind>("kind");

    const QByteArray big = "<R>" + QByteArray(1024 * 1024, 'x') + "</R>";
    QTest::newRow("connection refused")
        << u"refused"_s << CannedReply {} << TransportError::Kind::Network;
    QTest::newRow("TLS certificate not trusted")
        << u"tls"_s << CannedReply { 200, {}, successDocument } << TransportError::Kind::Network;
    QTest::newRow("connection closed mid-body")
        << u"plain"_s << CannedReply { 200, {}, successDocument, false, 100000 }
        << TransportError::Kind::Network;
    QTest::newRow("body over 1 MiB by its length")
        << u"plain"_s << CannedReply { 200, {}, big } << TransportError::Kind::ReplyTooLarge;
    QTest::newRow("body over 1 MiB without length")
        << u"plain"_s << CannedReply { 200, {}, big, false, -1 }
        << TransportError::Kind::ReplyTooLarge;
}

void RedshiftCredentialsRequestTest::shouldReportEndingsWithoutReplyAsTransportErrors()
{
    QFETCH(QString, setup);
    QFETCH(CannedReply, reply);
    QFETCH(TransportError::Kind, kind);

    TestHttpServer server(
        setup == u"tls" ? TestHttpServer::Mode::Tls : TestHttpServer::Mode::Plain);
    server.setReply(reply);
    QUrl url = server.url();
    if (setup == u"refused") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        url.setPort(closed.serverPort());
    }
    ScopedEnv endpoint("AWS_ENDPOINT_URL_REDSHIFT", url.toEncoded());
    const auto delivery = start(filledRequest());

    QTRY_COMPARE(delivery->calls, 1);
    QVERIFY(delivery->onMainThread);
    QCOMPARE(describe(delivery->result), expected(std::nullopt, std::nullopt, std::nullopt, kind));
    QVERIFY(!delivery->result.transportError->description.isEmpty());
}

void RedshiftCredentialsRequestTest::shouldTrustTheCABundle()
{
    TestHttpServer server(TestHttpServer::Mode::Tls);
    server.setReply({ 200, {}, successDocument });
    ScopedEnv endpoint("AWS_ENDPOINT_URL_REDSHIFT", endpointOf(server));
    ScopedEnv bundle("AWS_CA_BUNDLE", server.caBundlePath().toLocal8Bit());
    const auto delivery = start(filledRequest());

    QTRY_COMPARE(delivery->calls, 1);
    QCOMPARE(describe(delivery->result),
        expected(u"IAM:alice"_s, u"EXAMPLEpassword/+="_s, std::nullopt));
    QCOMPARE(headerOf(server.requests().first(), "Host"),
        "localhost:" + QByteArray::number(server.url().port()));
}

void RedshiftCredentialsRequestTest::shouldDeliverOneCancellation()
{
    TestHttpServer server;
    CannedReply silence;
    silence.neverAnswer = true;
    server.setReply(silence);
    ScopedEnv endpoint("AWS_ENDPOINT_URL_REDSHIFT", endpointOf(server));
    QSignalSpy received(&server, &TestHttpServer::requestReceived);
    QPointer<URLSessionTask> task;
    const auto delivery = start(filledRequest(), &task);

    QVERIFY(received.wait());
    QVERIFY(task);
    task->cancel();
    task->cancel();
    QTRY_COMPARE(delivery->calls, 1);
    QVERIFY(delivery->onMainThread);
    QCOMPARE(describe(delivery->result),
        expected(std::nullopt, std::nullopt, std::nullopt, TransportError::Kind::Cancelled));
    if (task)
        task->cancel();
    QTRY_VERIFY(task.isNull());
    QCOMPARE(delivery->calls, 1);
}

void RedshiftCredentialsRequestTest::shouldIgnoreCancelAfterCompletion()
{
    TestHttpServer server;
    server.setReply({ 200, {}, successDocument });
    ScopedEnv endpoint("AWS_ENDPOINT_URL_REDSHIFT", endpointOf(server));
    auto task = std::make_shared<QPointer<URLSessionTask>>();
    int calls = 0;
    std::optional<CredentialsResult> result;
    *task = filledRequest()->start([&, task](const CredentialsResult &delivered) {
        ++calls;
        result = delivered;
        // From inside the completion, the task has ended but may still exist.
        if (*task) {
            (*task)->cancel();
            (*task)->cancel();
        }
    });

    QTRY_COMPARE(calls, 1);
    QVERIFY(result->isSuccess());
    QVERIFY(!result->transportError);
    QTRY_VERIFY(task->isNull());
    QCOMPARE(calls, 1);
}

void RedshiftCredentialsRequestTest::shouldRefuseUnusableConfiguration_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("mentioned");

    for (const QByteArray &variable : { "AWS_ENDPOINT_URL_REDSHIFT"_ba, "AWS_ENDPOINT_URL"_ba }) {
        const QString name = QString::fromLatin1(variable);
        QTest::addRow("%s not a URL", variable.constData())
            << variable << "not a url"_ba << QStringList { name, u"not a url"_s };
        QTest::addRow("%s other scheme", variable.constData())
            << variable << "ftp://127.0.0.1:21"_ba << QStringList { name, u"ftp://127.0.0.1:21"_s };
        QTest::addRow("%s without host", variable.constData())
            << variable << "http:///x"_ba << QStringList { name, u"http:///x"_s };
        QTest::addRow("%s with path", variable.constData())
            << variable << "http://127.0.0.1:9/api"_ba
            << QStringList { name, u"http://127.0.0.1:9/api"_s };
        QTest::addRow("%s with query", variable.constData())
            << variable << "https://example.test/?a=b"_ba
            << QStringList { name, u"https://example.test/?a=b"_s };
        QTest::addRow("%s with user", variable.constData())
            << variable << "https://me@example.test"_ba
            << QStringList { name, u"https://me@example.test"_s };
    }
    QTest::newRow("password in override not shown")
        << "AWS_ENDPOINT_URL"_ba
        << "https://me:hunter2@example.test"_ba
        << QStringList { u"AWS_ENDPOINT_URL"_s, u"https://me@example.test"_s };
    QTest::newRow("CA bundle missing")
        << "AWS_CA_BUNDLE"_ba
        << "/nonexistent/ca.pem"_ba
        << QStringList { u"AWS_CA_BUNDLE"_s, u"/nonexistent/ca.pem"_s, u"cannot be read"_s };
    QTest::newRow("CA bundle without certificate")
        << "AWS_CA_BUNDLE"_ba
        << "@textfile"_ba << QStringList { u"AWS_CA_BUNDLE"_s, u"no PEM certificate"_s };
}

void RedshiftCredentialsRequestTest::shouldRefuseUnusableConfiguration()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QStringList, mentioned);

    TestHttpServer server;
    server.setReply({ 200, {}, successDocument });
    QTemporaryFile text;
    QVERIFY(text.open());
    text.write("just text, no certificate\n");
    text.flush();
    if (value == "@textfile")
        value = text.fileName().toLocal8Bit();
    // The server stays reachable unless the variable under test is the endpoint itself.
    ScopedEnv general("AWS_ENDPOINT_URL", endpointOf(server));
    ScopedEnv setting(variable.constData(), value);
    QPointer<URLSessionTask> task;
    const auto delivery = start(filledRequest(), &task);

    QVERIFY(task.isNull());
    QCOMPARE(delivery->calls, 0);
    QTRY_COMPARE(delivery->calls, 1);
    QVERIFY(delivery->onMainThread);
    QCOMPARE(describe(delivery->result),
        expected(std::nullopt, std::nullopt, std::nullopt, TransportError::Kind::Configuration));
    const QString description = delivery->result.transportError->description;
    for (const QString &part : std::as_const(mentioned))
        QVERIFY2(description.contains(part), qPrintable(description));
    QVERIFY2(!description.contains(u"hunter2"), qPrintable(description));
    QVERIFY(server.requests().isEmpty());
}

void RedshiftCredentialsRequestTest::shouldPreferTheRedshiftEndpointOverride()
{
    TestHttpServer chosen;
    TestHttpServer other;
    chosen.setReply({ 200, {}, successDocument });
    ScopedEnv specific("AWS_ENDPOINT_URL_REDSHIFT", endpointOf(chosen));
    ScopedEnv general("AWS_ENDPOINT_URL", endpointOf(other));
    const auto delivery = start(filledRequest());

    QTRY_COMPARE(delivery->calls, 1);
    QVERIFY(delivery->result.isSuccess());
    QCOMPARE(chosen.requests().size(), 1);
    QVERIFY(other.requests().isEmpty());
}

void RedshiftCredentialsRequestTest::shouldNotSendWithoutRegionOrKeys_data()
{
    QTest::addColumn<std::optional<QString>>("region");
    QTest::addColumn<std::optional<QString>>("accessKeyID");
    QTest::addColumn<std::optional<QString>>("secretAccessKey");
    QTest::addColumn<QStringList>("named");

    const std::optional<QString> none;
    const std::optional<QString> region = u"us-west-2"_s;
    const std::optional<QString> id = u"AKIDEXAMPLE"_s;
    const std::optional<QString> secret = u"secret"_s;
    QTest::newRow("no region") << none << id << secret << QStringList { u"AWS region"_s };
    QTest::newRow("no access key id")
        << region << none << secret << QStringList { u"access key ID"_s };
    QTest::newRow("no secret access key")
        << region << id << none << QStringList { u"secret access key"_s };
    QTest::newRow("empty access key id")
        << region << std::optional<QString>(u""_s) << secret << QStringList { u"access key ID"_s };
    QTest::newRow("nothing at all")
        << none << none << none
        << QStringList { u"AWS region"_s, u"access key ID"_s, u"secret access key"_s };
}

void RedshiftCredentialsRequestTest::shouldNotSendWithoutRegionOrKeys()
{
    QFETCH(std::optional<QString>, region);
    QFETCH(std::optional<QString>, accessKeyID);
    QFETCH(std::optional<QString>, secretAccessKey);
    QFETCH(QStringList, named);

    TestHttpServer server;
    server.setReply({ 200, {}, successDocument });
    ScopedEnv endpoint("AWS_ENDPOINT_URL_REDSHIFT", endpointOf(server));
    auto request = filledRequest();
    request->awsRegion = region;
    request->accessKeyID = accessKeyID;
    request->secretAccessKey = secretAccessKey;
    QPointer<URLSessionTask> task;
    const auto delivery = start(request, &task);

    QVERIFY(task.isNull());
    QCOMPARE(delivery->calls, 0);
    QTRY_COMPARE(delivery->calls, 1);
    QVERIFY(delivery->onMainThread);
    QVERIFY(!delivery->result.isSuccess());
    QVERIFY(!delivery->result.transportError);
    const QString message = delivery->result.errorMessage.value_or(QString());
    for (const QString &part : std::as_const(named))
        QVERIFY2(message.contains(part), qPrintable(message));
    QVERIFY(!message.contains(u"secret"_s) || named.contains(u"secret access key"_s));
    QVERIFY(server.requests().isEmpty());
}

void RedshiftCredentialsRequestTest::shouldGatherElementTexts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("contents"); // "name=text", sorted
    QTest::addColumn<QStringList>("open");

    QTest::newRow("empty body") << QByteArray() << QStringList {} << QStringList {};
    QTest::newRow("whole subtree text with whitespace between elements")
        << "<R><A>x</A>\n  <B>y</B></R>"_ba << QStringList { u"A=x"_s, u"B=y"_s, u"R=x\n  y"_s }
        << QStringList {};
    QTest::newRow("latest sibling wins")
        << "<P><A>1</A><A>2</A></P>"_ba << QStringList { u"A=2"_s, u"P=12"_s } << QStringList {};
    QTest::newRow("nested same name keeps the inner text")
        << "<A>x<A>y</A>z</A>"_ba << QStringList { u"A=y"_s } << QStringList {};
    QTest::newRow("empty element present but empty")
        << "<R><DbUser></DbUser><DbPassword/></R>"_ba
        << QStringList { u"DbPassword="_s, u"DbUser="_s, u"R="_s } << QStringList {};
    QTest::newRow("declared namespace prefix kept")
        << "<r:R xmlns:r=\"urn:x\"><r:DbUser>u</r:DbUser></r:R>"_ba
        << QStringList { u"r:DbUser=u"_s, u"r:R=u"_s } << QStringList {};
    QTest::newRow("undeclared namespace prefix kept")
        << "<x:DbUser>u</x:DbUser>"_ba << QStringList { u"x:DbUser=u"_s } << QStringList {};
    QTest::newRow("CDATA not gathered")
        << "<A>a<![CDATA[b]]>c</A>"_ba << QStringList { u"A=ac"_s } << QStringList {};
    QTest::newRow("comments and processing instructions add nothing")
        << "<?xml version=\"1.0\"?><!-- c --><A>a<!--b--><?pi d?>c</A>"_ba
        << QStringList { u"A=ac"_s } << QStringList {};
    QTest::newRow("attributes ignored") << "<DbUser id=\"1\" DbPassword=\"p\">u</DbUser>"_ba
                                        << QStringList { u"DbUser=u"_s } << QStringList {};
    QTest::newRow("references replaced, whitespace kept")
        << "<A> a&amp;b&#x41;&lt; \n</A>"_ba << QStringList { u"A= a&bA< \n"_s } << QStringList {};
    QTest::newRow("external entity not fetched")
        << "<!DOCTYPE A [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><A>x&e;y</A>"_ba
        << QStringList { u"A=xy"_s } << QStringList {};
    QTest::newRow("cut inside DbUser")
        << "<R><DbUser>ali"_ba << QStringList { u"DbUser="_s, u"R="_s }
        << QStringList { u"DbUser"_s, u"R"_s };
    QTest::newRow("malformed HTML keeps what came before the break")
        << "<html><body><p>Bad<br>Gateway</p><DbUser>u</DbUser></body></html>"_ba
        << QStringList { u"body=BadGateway"_s, u"br=Gateway"_s, u"html=BadGateway"_s,
               u"p=BadGateway"_s }
        << QStringList { u"body"_s, u"br"_s, u"html"_s, u"p"_s };
    QTest::newRow("not XML from the first byte")
        << "Service Unavailable <DbUser>u</DbUser>"_ba << QStringList {} << QStringList {};
}

void RedshiftCredentialsRequestTest::shouldGatherElementTexts()
{
    QFETCH(QByteArray, body);
    QFETCH(QStringList, contents);
    QFETCH(QStringList, open);

    auto request = RedshiftCredentialsRequest::create();
    request->parse(body);

    QStringList gathered;
    for (auto it = request->elementContents.cbegin(); it != request->elementContents.cend(); ++it)
        gathered << it.key() + u'=' + it.value();
    gathered.sort();
    QCOMPARE(gathered, contents);
    QStringList stillOpen = request->openElements.values();
    stillOpen.sort();
    QCOMPARE(stillOpen, open);
}

void RedshiftCredentialsRequestTest::shouldBoundEntityExpansion()
{
    QByteArray body = "<?xml version=\"1.0\"?>\n<!DOCTYPE R [\n<!ENTITY l0 \"lol\">\n";
    for (int level = 1; level <= 9; ++level) {
        body += "<!ENTITY l" + QByteArray::number(level) + " \"";
        for (int i = 0; i < 10; ++i)
            body += "&l" + QByteArray::number(level - 1) + ';';
        body += "\">\n";
    }
    body += "]>\n<R><DbUser>u</DbUser><L>&l9;</L></R>";

    auto request = RedshiftCredentialsRequest::create();
    request->parse(body);

    QCOMPARE(request->elementContents.value(u"DbUser"_s), u"u"_s);
    qsizetype gathered = 0;
    for (const QString &text : std::as_const(request->elementContents))
        gathered += text.size();
    QVERIFY2(gathered < 100000, qPrintable(QString::number(gathered)));
}

void RedshiftCredentialsRequestTest::shouldExtractTheResult_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("withTransportError");
    QTest::addColumn<QString>("result");

    const auto network = TransportError::Kind::Network;
    QTest::newRow("both credentials") << "<R><DbUser>u</DbUser><DbPassword>p</DbPassword></R>"_ba
                                      << false << expected(u"u"_s, u"p"_s, std::nullopt);
    QTest::newRow("empty credentials still a success")
        << "<R><DbUser/><DbPassword></DbPassword></R>"_ba << false
        << expected(u""_s, u""_s, std::nullopt);
    QTest::newRow("credentials with a message")
        << "<R><DbUser>u</DbUser><DbPassword>p</DbPassword><Message>m</Message></R>"_ba << false
        << expected(u"u"_s, u"p"_s, u"m"_s);
    QTest::newRow("empty Message wins over Error")
        << "<Error><Code>c</Code><Message/></Error>"_ba << false
        << expected(std::nullopt, std::nullopt, u""_s);
    QTest::newRow("Message outside Error counts")
        << "<R><Message>m</Message><Error>e</Error></R>"_ba << false
        << expected(std::nullopt, std::nullopt, u"m"_s);
    QTest::newRow("Error without Message gives its whole text")
        << "<Error>\n <Code>Throttling</Code>\n <Type>Sender</Type>\n</Error>"_ba << false
        << expected(std::nullopt, std::nullopt, u"\n Throttling\n Sender\n"_s);
    QTest::newRow("names in other letter case not found")
        << "<R><dbuser>u</dbuser><DBPASSWORD>p</DBPASSWORD><message>m</message></R>"_ba << false
        << expected(std::nullopt, std::nullopt, std::nullopt);
    QTest::newRow("prefixed DbUser not found")
        << "<R xmlns:a=\"urn:a\"><a:DbUser>u</a:DbUser><DbPassword>p</DbPassword></R>"_ba << false
        << expected(std::nullopt, u"p"_s, std::nullopt);
    QTest::newRow("later DbUser counts")
        << "<R><DbUser>first</DbUser><DbUser>second</DbUser><DbPassword>p</DbPassword></R>"_ba
        << false << expected(u"second"_s, u"p"_s, std::nullopt);
    QTest::newRow("user without password a failure")
        << "<R><DbUser>u</DbUser></R>"_ba << false << expected(u"u"_s, std::nullopt, std::nullopt);
    QTest::newRow("white space around credentials kept")
        << "<R><DbUser> u </DbUser><DbPassword>\tp\n</DbPassword></R>"_ba << false
        << expected(u" u "_s, u"\tp\n"_s, std::nullopt);
    QTest::newRow("transport error beside credentials still a success")
        << "<R><DbUser>u</DbUser><DbPassword>p</DbPassword></R>"_ba << true
        << expected(u"u"_s, u"p"_s, std::nullopt, network);
    QTest::newRow("transport error alone")
        << QByteArray() << true << expected(std::nullopt, std::nullopt, std::nullopt, network);
    QTest::newRow("nothing at all")
        << QByteArray() << false << expected(std::nullopt, std::nullopt, std::nullopt);
}

void RedshiftCredentialsRequestTest::shouldExtractTheResult()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, withTransportError);
    QFETCH(QString, result);

    auto request = RedshiftCredentialsRequest::create();
    std::optional<TransportError> transportError;
    if (withTransportError)
        transportError = TransportError { TransportError::Kind::Network, u"Connection refused"_s };
    std::optional<CredentialsResult> delivered;
    const auto completion = [&delivered](const CredentialsResult &r) {
        delivered = r;
    };
    request->handleTaskCompletion(
        body.isEmpty() ? std::nullopt : std::optional(body), transportError, completion);
    QVERIFY(!delivered);

    QTRY_VERIFY(delivered);
    QCOMPARE(describe(*delivered), result);
    QCOMPARE(delivered->transportError, transportError);
}

QTEST_GUILESS_MAIN(RedshiftCredentialsRequestTest)
#include "RedshiftCredentialsRequestTest.moc"
