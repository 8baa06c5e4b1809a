#include "ConnectFlow.h"
#include "CredentialsEndpoint.h"
#include "RecordingDesktopServices.h"
#include "TestCaseFile.h"

#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QStringList busyOn { u"connect off"_s, u"progress on"_s };
const QStringList busyOff { u"connect on"_s, u"progress off"_s };

// Hostile pastes and hostile services.
const QString secret = u"HostileSecret0123456789"_s;
const QString keys = u"AccessKeyID=AKIDEXAMPLE&SecretAccessKey="_s + secret;

enum class Service { Credentials, Unused, StreamForever, Nested, Redirect, Slow };

// <a>x<b>x…<eqd>x: 100,000 distinct names, each open element gathering the text after it,
// then the credentials at the bottom.
QByteArray nestedElements(int count)
{
    QByteArray body;
    for (int i = 0; i < count; ++i) {
        QByteArray name;
        for (int n = i; name.isEmpty() || n > 0; n /= 26)
            name.prepend(char('a' + n % 26));
        body += '<' + name + ">x";
    }
    return body + "<DbUser>IAM:alice</DbUser><DbPassword>pw</DbPassword>";
}

} // namespace

Q_DECLARE_METATYPE(Service)

class TestConnectFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_endpoint = std::make_unique<CredentialsEndpoint>();
        m_desktop = std::make_unique<RecordingDesktopServices>();
        m_flow = std::make_unique<ConnectFlow>(*m_desktop);
    }

    void cleanup()
    {
        m_flow->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!m_flow->isBusy(), 10000);
        m_flow.reset();
        m_desktop.reset();
        m_endpoint.reset();
    }

    void shouldClassifyWithoutSending_data() { addRows("classify", { "text", "event" }); }

    void shouldClassifyWithoutSending()
    {
        QFETCH(QString, text);
        QFETCH(QString, event);

        m_flow->openURLString(text);
        QCOMPARE(m_desktop->events, event.isEmpty() ? QStringList() : QStringList { event });
        QVERIFY(!m_flow->isBusy());
        QCOMPARE(m_endpoint->server.requests().size(), 0);
    }

    void shouldRouteQueryIntoRequest_data()
    {
        addRows("route", { "text", "target", "key", "region" });
    }

    void shouldRouteQueryIntoRequest()
    {
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(QString, key);
        QFETCH(QString, region);

        m_flow->openURLString(text);
        QTRY_COMPARE(m_endpoint->server.requests().size(), 1);
        const RecordedRequest request = m_endpoint->server.requests().constFirst();
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.target, target.toUtf8());
        const QString authorization
            = QString::fromUtf8(request.header("Authorization").value_or(""));
        const QRegularExpression credential(
            u"Credential=%1/\\d{8}/%2/redshift/aws4_request,"_s.arg(key, region));
        QVERIFY2(credential.match(authorization).hasMatch(), qPrintable(authorization));
    }

    void shouldOpenConnectionURL_data()
    {
        addRows("open", { "text", "dbUser", "dbPassword", "query", "fragment" });
    }

    void shouldOpenConnectionURL()
    {
        QFETCH(QString, text);
        QFETCH(QString, dbUser);
        QFETCH(QString, dbPassword);
        QFETCH(QString, query);
        QFETCH(QString, fragment);

        m_endpoint->replyCredentials(dbUser, dbPassword);
        m_flow->cancel(); // nothing to cancel yet: no effect
        m_flow->openURLString(text);
        QCOMPARE(m_desktop->events, busyOn);
        QTRY_VERIFY_WITH_TIMEOUT(!m_flow->isBusy(), 10000);
        m_flow->cancel(); // the finished request cannot be cancelled any more
        QCoreApplication::processEvents();
        QCOMPARE(m_desktop->events.size(), 5);
        QCOMPARE(m_desktop->events.mid(3), busyOff);

        // What the handler receives is text: parse it back as a handler would.
        const QString written = m_desktop->events.at(2).mid(5);
        const QUrl opened(written, QUrl::StrictMode);
        QVERIFY2(opened.isValid() && written.contains(u'@'), qPrintable(written));
        QCOMPARE(opened.scheme(), u"postgres"_s);
        QCOMPARE(opened.userName(QUrl::FullyDecoded), dbUser);
        QCOMPARE(opened.password(QUrl::FullyDecoded), dbPassword);
        QCOMPARE(opened.host(), CredentialsEndpoint::host);
        QCOMPARE(opened.port(), 5439);
        QCOMPARE(opened.path(), u"/dev"_s);
        QCOMPARE(opened.query(QUrl::FullyEncoded), query);
        QCOMPARE(opened.fragment(), fragment);
    }

    void shouldShowFailureAlert_data()
    {
        QTest::addColumn<int>("status"); // 0: no answer, the request is cancelled twice
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("informative");

        QTest::newRow("service error message")
            << 403
            << "<ErrorResponse><Error><Code>InvalidClientTokenId</Code><Message>The security token "
               "included in the request is invalid.</Message></Error></ErrorResponse>"_ba
            << u"The security token included in the request is invalid.\n"_s;
        QTest::newRow("user without password")
            << 200 << "<R><DbUser>IAM:alice</DbUser></R>"_ba << QString();
        QTest::newRow("cancelled") << 0 << QByteArray() << u"The request was cancelled.\n"_s;
    }

    void shouldShowFailureAlert()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, informative);

        if (status)
            m_endpoint->reply(status, body);
        else
            m_endpoint->neverAnswer();
        m_flow->openURLString(CredentialsEndpoint::iamURL());
        QTRY_COMPARE(m_endpoint->server.requests().size(), 1);
        if (!status) {
            QVERIFY(m_flow->isBusy());
            m_flow->cancel();
            m_flow->cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_flow->isBusy(), 10000);
        const QString alert = u"alert Failed to get credentials from AWS|"_s + informative;
        QCOMPARE(m_desktop->events, busyOn + QStringList { alert } + busyOff);
    }

    // Each hostile input ends in its one outcome (an alert, or the connection URL opened)
    // within the wait: never a crash, a hang, or the secret key on screen.
    void shouldSurviveHostileInput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Service>("service");
        QTest::addColumn<QString>("outcome"); // the start of the one event after the busy state

        const QString megabyte(1 << 20, u'a');
        const QString malformed = u"Malformed URL|"_s;
        const QString failed = u"alert Failed to get credentials from AWS|"_s;
        const QString opened = u"open postgres://IAM%3Aalice:secret@"_s;

        QTest::newRow("URL of 1 MB") << CredentialsEndpoint::iamURL(keys + u"&pad="_s + megabyte)
                                     << Service::Credentials << opened;
        QTest::newRow("URL of 1 MB with blanks")
            << CredentialsEndpoint::iamURL(keys + u"&pad="_s + QString(megabyte).fill(u' ', 1000))
            << Service::Unused << u"alert "_s + malformed;
        QTest::newRow("1 MB of blanks in the secret")
            << CredentialsEndpoint::iamURL(keys + QString(1 << 20, u' ') + u"&DbUser=a"_s)
            << Service::Unused << u"alert "_s + malformed;

        QString groups = keys;
        for (int i = 1; i <= 10000; ++i)
            groups += u"&DbGroups.DbGroup.%1=g%1"_s.arg(i);
        QTest::newRow("10,000 query items sent")
            << CredentialsEndpoint::iamURL(groups) << Service::Credentials << opened;
        QString kept = keys;
        for (int i = 1; i <= 10000; ++i)
            kept += u"&k%1=v"_s.arg(i);
        QTest::newRow("10,000 query items kept")
            << CredentialsEndpoint::iamURL(kept) << Service::Credentials << opened;

        QStringList repeated;
        for (int i = 0; i < 1000; ++i)
            repeated << keys;
        QTest::newRow("key pair 1,000 times")
            << CredentialsEndpoint::iamURL(repeated.join(u'&')) << Service::Credentials << opened;

        QTest::newRow("escape sequence and bell")
            << CredentialsEndpoint::iamURL(keys + u"&x=\x1b]0;owned\x07\x1b[2J"_s)
            << Service::Unused << u"alert "_s + malformed;
        QTest::newRow("NUL") << CredentialsEndpoint::iamURL(keys + u"&x=a"_s + QChar(0) + u"b"_s)
                             << Service::Unused << u"alert "_s + malformed;
        // As the command line reads it: each broken sequence becomes U+FFFD, which a query
        // may hold.
        QTest::newRow("invalid UTF-8")
            << QString::fromUtf8(CredentialsEndpoint::iamURL(keys).toUtf8() + "&x=\xff\xfe\xc3")
            << Service::Credentials << opened;
        QTest::newRow("invalid UTF-8 in the host") << QString::fromUtf8(
            "jdbc:redshift:iam://c\xff.x.us-west-2.example.com/dev?" + keys.toUtf8())
                                                   << Service::Unused << u"alert "_s + malformed;

        QString labels;
        for (int i = 0; i < 300; ++i)
            labels += u"l%1."_s.arg(i);
        // Longer than DNS allows, but the handler is the one to resolve it.
        QTest::newRow("host of 300 labels") << u"jdbc:redshift:iam://%1%2:5439/dev?%3"_s.arg(labels,
            CredentialsEndpoint::host, keys) << Service::Credentials
                                            << u"open postgres://IAM%3Aalice:secret@l0.l1."_s;

        QTest::newRow("reply streams forever")
            << CredentialsEndpoint::iamURL() << Service::StreamForever
            << failed + u"The reply was too large"_s;
        // The reader stops at its text budget, long before the credentials.
        QTest::newRow("reply of 100,000 nested elements")
            << CredentialsEndpoint::iamURL() << Service::Nested << failed;
        QTest::newRow("redirect to another host")
            << CredentialsEndpoint::iamURL() << Service::Redirect << failed;
        QTest::newRow("slow server, cancelled") << CredentialsEndpoint::iamURL() << Service::Slow
                                                << failed + u"The request was cancelled.\n"_s;
    }

    void shouldSurviveHostileInput()
    {
        QFETCH(QString, text);
        QFETCH(Service, service);
        QFETCH(QString, outcome);

        TestHttpServer otherHost;
        CannedReply reply;
        switch (service) {
        case Service::Credentials:
        case Service::Unused:
            break;
        case Service::StreamForever:
            reply.streamForever = true;
            m_endpoint->server.setReply(reply);
            break;
        case Service::Nested:
            m_endpoint->reply(200, nestedElements(100000));
            break;
        case Service::Redirect:
            reply.status = 302;
            reply.headers = { { "Location", otherHost.url().toEncoded() + "/?Action=x" } };
            reply.body = "<html>Moved</html>";
            m_endpoint->server.setReply(reply);
            break;
        case Service::Slow:
            m_endpoint->neverAnswer();
            break;
        }

        m_flow->openURLString(text);
        if (service == Service::Slow) {
            QTRY_COMPARE(m_endpoint->server.requests().size(), 1);
            QVERIFY(m_flow->isBusy());
            m_flow->cancel();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_flow->isBusy(), 20000);

        QStringList outcomes = m_desktop->events;
        outcomes.removeIf(
            [](const QString &event) { return busyOn.contains(event) || busyOff.contains(event); });
        QCOMPARE(outcomes.size(), 1);
        const QString &event = outcomes.constFirst();
        QVERIFY2(event.startsWith(outcome), qPrintable(event.left(300)));
        QCOMPARE(m_endpoint->server.requests().size(), service == Service::Unused ? 0 : 1);
        QCOMPARE(otherHost.requests().size(), 0);

        QVERIFY(!event.contains(secret));
        if (event.startsWith(u"alert "_s)) {
            QVERIFY2(event.size() < 1000, qPrintable(event.left(300)));
            for (const QChar c : event)
                QVERIFY2(c == u'\n' || (c >= u' ' && !(c >= QChar(0x7f) && c <= QChar(0x9f))),
                    qPrintable(event));
        }
    }

private:
    static void addRows(const char *section, std::initializer_list<const char *> columns)
    {
        addTestCaseRows(
            QFINDTESTDATA("connectflow-cases.txt"), QString::fromLatin1(section), columns);
    }

    std::unique_ptr<CredentialsEndpoint> m_endpoint;
    std::unique_ptr<RecordingDesktopServices> m_desktop;
    std::unique_ptr<ConnectFlow> m_flow;
};

QTEST_GUILESS_MAIN(TestConnectFlow)
#include "tst_connectflow.moc"
