// Serves the maker's services as loopback fakes on one local port, so the app can be tried on one
// machine: sign in (the browser is sent straight back to the app), dictate and sync. A
// development aid, not part of the app. Prints the environment that points the app at it.
#include "tests/support/DevServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <stdexcept>

using quorvane::test::DevServer;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane-devserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves stand-ins for Quorvane's cloud services on 127.0.0.1, for trying the app without them."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("The local port to listen on (0: any free one). Default: 8787."), QStringLiteral("port"),
        QStringLiteral("8787"));
    const QCommandLineOption transcriptOption(QStringLiteral("transcript"),
        QStringLiteral("The text every dictation comes back as."), QStringLiteral("text"),
        DevServer::defaultTranscript);
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not log each request."));
    parser.addOptions({ portOption, transcriptOption, quietOption });
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "quorvane-devserver: not a port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }

    std::unique_ptr<DevServer> server;
    try {
        server = std::make_unique<DevServer>(static_cast<quint16>(port));
    } catch (const std::runtime_error &error) {
        std::fprintf(stderr, "quorvane-devserver: %s (try --port 0 for any free port)\n", error.what());
        return 1;
    }
    server->productApi().setTranscript(parser.value(transcriptOption));

    if (!parser.isSet(quietOption)) {
        const QUrl product = server->productApi().baseUrl();
        const QUrl authority = server->authority().server().baseUrl();
        server->router().onRequest
            = [product, authority](const QByteArray &method, const QByteArray &target, const QUrl &backend) {
                  const char *name = backend == product ? "product API"
                      : backend == authority            ? "authority"
                      : backend.isEmpty()               ? "nobody"
                                                        : "identity service";
                  // Only the path: queries carry one-time codes and states.
                  const qsizetype query = target.indexOf('?');
                  std::fprintf(stderr, "%s %s -> %s\n", method.constData(),
                      (query < 0 ? target : target.left(query)).constData(), name);
              };
    }

    QTextStream out(stdout);
    out << "# Quorvane's services are served at " << server->baseUrl().toString() << ".\n"
        << "# Start the app with these set (paste them into the shell that starts it):\n";
    for (const auto &[name, value] : server->environment())
        out << "export " << name << '=' << value << '\n';
    out.flush();
    return QCoreApplication::exec();
}
