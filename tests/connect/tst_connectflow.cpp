#include "ConnectFlow.h"
#include "RecordingDesktopServices.h"
#include "RedshiftCredentialsRequest.h"
#include "RedshiftDescribeClustersRequest.h"
#include "RedshiftServerlessCredentialsRequest.h"
#include "ScopedEnv.h"
#include "TestCases.h"
#include "URLSessionTask.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The flow with the network cut off: what would be sent is recorded as "sent <method>
// <URL> as <access key>/<region>", then " token <session token>" and " <X-Amz-Target> <body>"
// if it has them, and each call completes at once: DescribeClusters with `cluster`, the
// credentials calls with `reply`, after a cancel() when `cancelling`.
class OfflineFlow : public ConnectFlow {
public:
    OfflineFlow(
        RecordingDesktopServices &desktop, CredentialsResult reply, ClusterEndpointResult cluster)
        : ConnectFlow(desktop)
        , m_desktop(desktop)
        , m_reply(std::move(reply))
        , m_cluster(std::move(cluster))
    {
    }

    bool cancelling = false;

protected:
    QPointer<Cancellable> sendCredentialsRequest(
        const std::shared_ptr<RedshiftCredentialsRequest> &request,
        std::function<void(const CredentialsResult &)> completion) override
    {
        return answer(request->prepare(), completion, m_reply);
    }
    QPointer<Cancellable> sendServerlessCredentialsRequest(
        const std::shared_ptr<RedshiftServerlessCredentialsRequest> &request,
        std::function<void(const CredentialsResult &)> completion) override
    {
        return answer(request->prepare(), completion, m_reply);
    }
    QPointer<Cancellable> sendDescribeClustersRequest(
        const std::shared_ptr<RedshiftDescribeClustersRequest> &request,
        std::function<void(const ClusterEndpointResult &)> completion) override
    {
        return answer(request->prepare(), completion, m_cluster);
    }

private:
    template <class Result>
    QPointer<Cancellable> answer(const std::variant<URLRequest, TransportError> &prepared,
        const std::function<void(const Result &)> &completion,
        const Result &reply)
    {
        const URLRequest sent = std::get<URLRequest>(prepared);
        static const QRegularExpression scope(u"Credential=([^/]*)/\\d{8}/([^/]*)/"_s);
        const QRegularExpressionMatch credential
            = scope.match(sent.value(u"Authorization"_s).value_or(QString()));
        const std::optional<QString> token = sent.value(u"X-Amz-Security-Token"_s);
        const std::optional<QString> target = sent.value(u"X-Amz-Target"_s);
        m_desktop.events.append(
            u"sent %1 %2 as %3/%4"_s.arg(sent.method, QString::fromUtf8(sent.url.toEncoded()),
                credential.captured(1), credential.captured(2))
            + (token ? u" token "_s + *token : QString())
            + (target ? u' ' + *target + u' ' + QString::fromUtf8(*sent.body) : QString()));
        if (cancelling)
            cancel();
        completion(reply);
        return nullptr;
    }

    RecordingDesktopServices &m_desktop;
    CredentialsResult m_reply;
    ClusterEndpointResult m_cluster;
};

std::optional<QString> field(const QJsonObject &object, const QString &name)
{
    return object.contains(name) ? std::optional(object[name].toString()) : std::nullopt;
}

} // namespace

class TestConnectFlow : public QObject {
    Q_OBJECT

    // The regional endpoint, whatever the machine sets: nothing is sent anyway.
    ScopedEnv m_endpoint { "AWS_ENDPOINT_URL", std::nullopt };

private Q_SLOTS:
    void shouldConnect_data()
    {
        addTestCaseRows(QFINDTESTDATA("connectflow-cases.json"));
        // Pastes far beyond any real URL still end in their one outcome.
        const QString url = u"jdbc:redshift:iam://c.x.us-west-2.redshift.amazonaws.com/dev?"
                            "AccessKeyID=AKID&SecretAccessKey=s&DbUser=alice"_s;
        const QStringList opened { u"busy on"_s, u"sent *"_s, u"busy off"_s,
            u"open postgres://IAM%3Aalice:secret@c.x.us-west-2.redshift.amazonaws.com/dev?*"_s };
        QString items;
        for (int i = 1; i <= 10000; ++i)
            items += u"&DbGroups.DbGroup.%1=g&k%1=v"_s.arg(i);
        const auto row = [](const QString &text, const QStringList &events) {
            return QJsonObject { { u"text"_s, text },
                { u"events"_s, QJsonArray::fromStringList(events) } };
        };
        QTest::newRow("10,000 items sent and 10,000 kept") << row(url + items, opened);
        QTest::newRow("URL of 1 MB") << row(url + u"&pad="_s + QString(1 << 20, u'a'), opened);
        QTest::newRow("1 MB of blanks at the end") << row(url + QString(1 << 20, u' '),
            { u"alert Malformed URL|redshift:iam://c.x.us-west-2.redshift.amazonaws.com/dev?"
              "AccessKeyID=AKID&SecretAccessKey=***&DbUser=alice  *"_s });
    }

    void shouldConnect()
    {
        QFETCH(QJsonObject, row);
        const QJsonObject reply = row[u"reply"].toObject();
        const QStringList events = row[u"events"].toVariant().toStringList();

        RecordingDesktopServices desktop;
        desktop.openProblem = field(reply, u"openProblem"_s);
        CredentialsResult result;
        result.dbUser = u"IAM:alice"_s;
        result.dbPassword = u"secret"_s;
        if (reply.contains(u"user") || reply.contains(u"message") || reply.contains(u"transport")) {
            result.dbUser = field(reply, u"user"_s);
            result.dbPassword = field(reply, u"password"_s);
            result.errorMessage = field(reply, u"message"_s);
        }
        if (reply.contains(u"transport"))
            result.transportError
                = TransportError { TransportError::Kind::Network, reply[u"transport"].toString() };
        const QJsonObject cluster = row[u"cluster"].toObject();
        ClusterEndpointResult endpoint { field(cluster, u"address"_s), std::nullopt,
            field(cluster, u"status"_s), field(cluster, u"message"_s), std::nullopt };
        if (cluster.contains(u"port"))
            endpoint.port = cluster[u"port"].toInt();
        OfflineFlow flow(desktop, result, endpoint);
        flow.cancelling = row[u"cancel"].toBool();
        QSignalSpy finished(&flow, &ConnectFlow::finished);
        flow.openURLString(row[u"text"].toString());

        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(!flow.isBusy());
        QCOMPARE(desktop.events.size(), events.size());
        for (qsizetype i = 0; i < events.size(); ++i) {
            if (events[i].endsWith(u'*'))
                QVERIFY2(desktop.events[i].startsWith(events[i].chopped(1)),
                    qPrintable(desktop.events[i].left(300)));
            else
                QCOMPARE(desktop.events[i], events[i]);
        }
    }
};

QTEST_GUILESS_MAIN(TestConnectFlow)
#include "tst_connectflow.moc"
