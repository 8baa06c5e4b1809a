#include "AppDelegate.h"
#include "MainWindow.h"
#include "RecordingOpener.h"
#include "SSOSignIn.h"
#include "ScopedEnv.h"
#include "SingleInstance.h"
#include "TestHttpServer.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestAppDelegate : public QObject {
    Q_OBJECT

    const ScopedEnv m_clean { cleanEnvironment() };
    TestHttpServer m_server;
    ScopedEnv m_endpoint { "AWS_ENDPOINT_URL", m_server.url().toEncoded() };
    const QString m_iamURL
        = u"jdbc:redshift:iam://c.x.us-west-2.redshift.amazonaws.com:5439/dev?"_s;
    RecordingOpener m_opener;
    MainWindow m_window;
    AppDelegate m_delegate { m_window };
    QTemporaryDir m_home;
    // A password that expires in 15 minutes, read a moment later.
    const QDateTime m_expiry = QDateTime::currentDateTimeUtc().addSecs(15 * 60 + 20);

    QByteArray write(const QString &name, const QByteArray &text)
    {
        QFile file(m_home.filePath(name));
        if (file.open(QIODevice::WriteOnly) && file.write(text) == text.size())
            file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file.fileName().toUtf8();
    }

    static QByteArray readFile(const QString &name)
    {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QMessageBox *alertSheet() const { return m_window.findChild<QMessageBox *>(); }

    void dismissAlertSheet(const QString &messageText, const QString &informativeStart)
    {
        QTRY_VERIFY(alertSheet());
        QCOMPARE(alertSheet()->text(), messageText);
        QVERIFY2(alertSheet()->informativeText().startsWith(informativeStart),
            qPrintable(alertSheet()->informativeText()));
        QCOMPARE(alertSheet()->windowModality(), Qt::WindowModal);
        QCOMPARE(alertSheet()->buttons().size(), 1);
        alertSheet()->buttons().constFirst()->click();
        QTRY_VERIFY(!alertSheet());
    }

    bool isBusy() const
    {
        return !m_window.connectButton()->isEnabled() && m_window.progressIndicator()->isVisible();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_server.setReply({ 200, {},
            "<R><DbUser>IAM:alice</DbUser><DbPassword>secret</DbPassword><Expiration>"
                + m_expiry.toString(Qt::ISODate).toUtf8() + "</Expiration></R>" });
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    // Typing starts in the field; a screen reader can name each control.
    void shouldBeReadyForKeyboardAndScreenReader()
    {
        QCOMPARE(QApplication::focusWidget(), m_window.urlField());
        const QList<QWidget *> controls = m_window.findChildren<QWidget *>();
        QVERIFY(controls.contains(m_window.statusLine()));
        for (QWidget *control : controls)
            QVERIFY2(
                !QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).isEmpty(),
                control->metaObject()->className());
    }

    // A URL from a link or the command line waits in the field: nothing is asked or opened.
    // From a second iamlink, it reaches the window that is open, over a socket in the
    // runtime folder (here one where an instance that was killed left a file).
    void shouldTakeURLsWithoutConnecting()
    {
        const QString url = m_iamURL + u"AccessKeyID=AKIDEXAMPLE&SecretAccessKey=wJalrXUtnFEMI"_s;
        const qsizetype requests = m_server.requests().size();
        m_delegate.showURL(url);
        QCOMPARE(m_window.urlField()->text(), url);
        QCOMPARE(
            m_window.statusLine()->text(), u"Press Connect to get credentials for this URL."_s);

        const ScopedEnv runtime("XDG_RUNTIME_DIR", m_home.path().toUtf8());
        QFile stale(SingleInstance::defaultSocketPath());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        SingleInstance instance;
        instance.listen();
        connect(&instance, &SingleInstance::received, &m_delegate, &AppDelegate::showURL);
        QProcess second;
        second.start(QStringLiteral(IAMLINK_PATH), { url + u"&DbUser=bob"_s });
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
        QCOMPARE(second.exitCode(), 0);
        QTRY_COMPARE(m_window.urlField()->text(), url + u"&DbUser=bob"_s);
        QCOMPARE(m_server.requests().size(), requests);
        QCOMPARE(m_opener.openedURL(), QByteArray());
        second.start(QStringLiteral(IAMLINK_PATH), { u"--help"_s });
        QVERIFY(second.waitForFinished());
        QVERIFY(second.readAllStandardOutput().contains("[options] [URL]"));
        m_window.urlField()->clear();
    }

    // A paste longer than a line edit keeps by default reaches the opener whole.
    void shouldTakeLongPaste()
    {
        const QString url = u"https://example.com/?q="_s + QString(40000, u'a');
        QGuiApplication::clipboard()->setText(url);
        m_window.urlField()->setFocus();
        QTest::keySequence(m_window.urlField(), QKeySequence::Paste);
        QTest::keyClick(m_window.urlField(), Qt::Key_Return);
        QTRY_COMPARE(m_opener.openedURL(), url.toUtf8());
    }

    // A connect that succeeded, and the status line says when its password expires; then one
    // whose credential process hangs: the window stays responsive and busy, says what it
    // waits for, Return does nothing more, and Escape cancels the new step. The cancel ends
    // with that step: the next connect goes through.
    void shouldConnectThenCancel()
    {
        const QString keys = m_iamURL + u"AccessKeyID=AKIDEXAMPLE&SecretAccessKey=wJalrXUtnFEMI"_s;
        m_window.urlField()->setText(keys);
        QTest::mouseClick(m_window.connectButton(), Qt::LeftButton);
        QTRY_VERIFY(m_opener.openedURL().startsWith("postgres://IAM%3Aalice:secret@"));
        QTRY_VERIFY(!isBusy());
        const QDateTime local = m_expiry.toLocalTime();
        QTRY_COMPARE(m_window.statusLine()->text(),
            u"Opened in the postgres: handler. The password expires at %1 (in 15 minutes)."_s.arg(
                local.toString(
                    local.date() == QDate::currentDate() ? u"HH:mm"_s : u"yyyy-MM-dd HH:mm"_s)));

        const ScopedEnv config("AWS_CONFIG_FILE",
            write(u"config"_s,
                "[profile slow]\ncredential_process = /bin/sh -c '/bin/sleep 300 & echo $! "
                ">\"$0\"; wait' "
                    + m_home.filePath(u"sleep.pid"_s).toUtf8() + '\n'));
        m_window.urlField()->setText(m_iamURL + u"Profile=slow"_s);
        QElapsedTimer sinceTick;
        qint64 longestStall = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this,
            [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
        ticker.start(10);
        sinceTick.start();
        QTest::keyClick(m_window.urlField(), Qt::Key_Return);
        QByteArray sleepPid;
        QTRY_VERIFY((sleepPid = readFile(m_home.filePath(u"sleep.pid"_s))).endsWith('\n'));
        QTest::keyClick(m_window.urlField(), Qt::Key_Return);
        QTest::qWait(200);
        QVERIFY(isBusy());
        QCOMPARE(m_window.statusLine()->text(), u"Finding AWS keys…"_s);
        // A generous bound, to catch blocking work, not to time anything.
        QVERIFY2(longestStall < 2000, qPrintable(QString::number(longestStall)));
        QTest::keyClick(m_window.urlField(), Qt::Key_Escape);
        dismissAlertSheet(
            u"Failed to get credentials from AWS"_s, u"The request was cancelled.\n"_s);
        QVERIFY(!isBusy());
        QCOMPARE(m_window.statusLine()->text(), QString());
        QCOMPARE(m_server.requests().size(), 1);
        // The command's child too: its whole process group is killed.
        const auto stillRunning = [&] {
            const QByteArray stat
                = readFile(u"/proc/"_s + QString::fromUtf8(sleepPid.trimmed()) + u"/stat"_s);
            return !stat.isEmpty() && stat.at(stat.lastIndexOf(')') + 2) != 'Z';
        };
        QTRY_VERIFY(!stillRunning());

        m_window.urlField()->setText(keys + u"&application_name=again"_s);
        QTest::keyClick(m_window.urlField(), Qt::Key_Return);
        QTRY_VERIFY(m_opener.openedURL().endsWith("dev?application_name=again&sslmode=require"));
    }

    // Keys of the user's own and a host that is not AWS's name of the cluster: the sheet asks
    // first, Return picks its default, Cancel, and only Connect sends anything.
    void shouldAskBeforeAnUntrustedHost()
    {
        const ScopedEnv keys({ { "AWS_ACCESS_KEY_ID", "EK" }, { "AWS_SECRET_ACCESS_KEY", "ES" } });
        const qsizetype sent = m_server.requests().size();
        QTRY_VERIFY(m_window.connectButton()->isEnabled());
        m_window.urlField()->setText(
            u"jdbc:redshift:iam://tunnel.example:5439/dev?ClusterID=c&Region=us-west-2"_s);
        for (const bool connect : { false, true }) {
            QTest::keyClick(m_window.urlField(), Qt::Key_Return);
            QTRY_VERIFY(alertSheet());
            QCOMPARE(alertSheet()->text(), u"Send a database password to tunnel.example?"_s);
            QCOMPARE(alertSheet()->defaultButton(), alertSheet()->button(QMessageBox::Cancel));
            if (connect)
                alertSheet()->buttons().constFirst()->click(); // Connect, added first
            else
                QTest::keyClick(alertSheet(), Qt::Key_Return);
            QTRY_VERIFY(!alertSheet());
            QTRY_VERIFY(!isBusy());
            QCOMPARE(m_server.requests().size(), sent + connect);
        }
        QTRY_VERIFY(m_opener.openedURL().contains("@tunnel.example:5439/dev?sslmode=require"));
    }

    // An SSO profile without a token: a sheet with the code, whose Open Browser opens the page
    // and whose Cancel ends the sign-in.
    void shouldSignInInASheet()
    {
        SSOSignIn::pollSecond = std::chrono::milliseconds(1);
        const ScopedEnv env({ { "HOME", m_home.path().toUtf8() },
            { "AWS_CONFIG_FILE",
                write(u"sso"_s,
                    "[profile s]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = "
                    "eu-west-1\nsso_account_id = 1\nsso_role_name = R\n") } });
        m_server.setReplies({ { 200, {}, "{\"clientId\": \"C\", \"clientSecret\": \"S\"}" },
            { 200, {},
                "{\"deviceCode\": \"D\", \"userCode\": \"WXYZ-1234\", \"verificationUriComplete\": "
                "\"https://device.sso.example/?user_code=WXYZ-1234\"}" },
            { 400, {}, "{\"error\": \"authorization_pending\"}" } });
        m_window.urlField()->setText(m_iamURL + u"Profile=s"_s);
        QTest::keyClick(m_window.urlField(), Qt::Key_Return);
        QDialog *sheet = nullptr;
        QTRY_VERIFY((sheet = m_window.findChild<QDialog *>()));
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QVERIFY(sheet->findChild<QLabel *>()->text().contains(u"the code WXYZ-1234"));
        const auto button = [sheet](const QString &text) {
            for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
                if (button->text() == text)
                    return button;
            }
            return static_cast<QPushButton *>(nullptr);
        };
        button(u"Open Browser"_s)->click();
        QTRY_COMPARE(m_opener.openedURL(), "https://device.sso.example/?user_code=WXYZ-1234");
        QVERIFY(isBusy());
        button(u"Cancel"_s)->click();
        dismissAlertSheet(u"Failed to get credentials from AWS"_s, u"The request was cancelled."_s);
        QTRY_VERIFY(!m_window.findChild<QDialog *>());
        QVERIFY(!isBusy());
        m_server.setReply(
            { 200, {}, "<R><DbUser>IAM:alice</DbUser><DbPassword>secret</DbPassword></R>" });
    }

    // The real xdg-open in a desktop of its own (as tests/e2e/e2e.sh makes one): with no
    // handler, the alert; with the desktop entries that come with iamlink, whose iamlink-psql
    // here records its URL, the hand-off with the password in PGPASSWORD; with another client
    // chosen, the password in the URL; a jdbc: link to this window. No handler sees an AWS_
    // variable.
    void shouldOpenWithTheShippedHandler()
    {
        if (QStandardPaths::findExecutable(u"xdg-open"_s, { u"/usr/bin"_s }).isEmpty())
            QSKIP("xdg-utils is not installed");
        const QByteArray dir = m_home.path().toUtf8();
        const ScopedEnv desktop({ { "PATH", dir + ":/usr/bin:/bin" },
            { "XDG_CURRENT_DESKTOP", "X-Generic" }, { "DISPLAY", ":iamlink-no-display" },
            { "BROWSER", "false" }, { "XDG_DATA_HOME", dir }, { "XDG_DATA_DIRS", dir },
            { "XDG_CONFIG_HOME", dir }, { "XDG_CONFIG_DIRS", dir }, { "TERMINAL", {} },
            { "DESKTOP_SESSION", {} }, { "KDE_FULL_SESSION", {} },
            { "GNOME_DESKTOP_SESSION_ID", {} }, { "DBUS_SESSION_BUS_ADDRESS", {} } });
        write(u"x-terminal-emulator"_s, "#!/bin/sh\nshift\nexec \"$@\"\n");
        const QByteArray recorder = "#!/bin/sh\nprintf '%s %s %s' \"$1\" \"${PGPASSWORD-none}\" "
                                    "\"$(env | grep -c ^AWS_)\" >\"$0.url\"\n";
        write(u"iamlink-psql"_s, recorder);
        write(u"other-client"_s, recorder);
        m_window.urlField()->setText(u"postgres://alice:p%40w@host/dev"_s);
        QTest::keyClick(m_window.urlField(), Qt::Key_Return);
        dismissAlertSheet(
            u"No application opens postgres: URLs"_s, u"xdg-open found no application"_s);

        // Both entries, and what update-desktop-database writes for them once the package is
        // installed: each scheme of an entry's MimeType handled by that entry.
        QVERIFY(QDir(m_home.path()).mkdir(u"applications"_s));
        QByteArray cache = "[MIME Cache]\n";
        for (const QString &entry : { u"iamlink.desktop"_s, u"iamlink-psql.desktop"_s }) {
            QFile file(QFINDTESTDATA(u"../../data/io.github.iamlink."_s + entry));
            QVERIFY(file.copy(m_home.filePath(u"applications/io.github.iamlink."_s + entry)));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray types = QRegularExpression(u"\nMimeType=([^\n]*)"_s)
                                         .match(QString::fromUtf8(file.readAll()))
                                         .captured(1)
                                         .toUtf8();
            for (const QByteArray &type : types.split(';'))
                cache
                    += type.isEmpty() ? "" : type + "=io.github.iamlink." + entry.toUtf8() + ";\n";
        }
        write(u"applications/mimeinfo.cache"_s, cache);
        const auto recorded = [this](const QString &handler) {
            return readFile(m_home.filePath(handler + u".url"_s));
        };
        QTest::keyClick(m_window.urlField(), Qt::Key_Return);
        QTRY_COMPARE(recorded(u"iamlink-psql"_s), "postgres://alice@host/dev p@w 0");

        write(u"applications/other.desktop"_s,
            "[Desktop Entry]\nType=Application\nName=Other\nExec=other-client %u\n");
        write(u"mimeapps.list"_s,
            "[Default Applications]\nx-scheme-handler/postgres=other.desktop\n");
        QTest::keyClick(m_window.urlField(), Qt::Key_Return);
        QTRY_COMPARE(recorded(u"other-client"_s), "postgres://alice:p%40w@host/dev none 0");

        // A jdbc: link clicked: xdg-open starts iamlink with it, which hands it to this window.
        const QString link = m_iamURL + u"DbUser=alice"_s;
        const ScopedEnv runtime("XDG_RUNTIME_DIR", dir);
        QVERIFY(QFile::link(QStringLiteral(IAMLINK_PATH), m_home.filePath(u"iamlink"_s)));
        SingleInstance instance;
        instance.listen();
        connect(&instance, &SingleInstance::received, &m_delegate, &AppDelegate::showURL);
        QProcess xdgOpen;
        xdgOpen.start(u"xdg-open"_s, { link });
        QTRY_COMPARE_WITH_TIMEOUT(xdgOpen.state(), QProcess::NotRunning, 20000);
        QTRY_COMPARE(m_window.urlField()->text(), link);
    }
};

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
