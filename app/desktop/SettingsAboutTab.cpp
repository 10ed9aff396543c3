// The About tab: the version, our pages and support address, and the documents that travel
// inside the application; also the help page of every tab.

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSysInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/desktop/SettingsController.h"
#include "platform/Log.h"

#ifndef QUIRAMO_VERSION
// Used when the build defines no version, so versionText reads "Quiramo vunknown (...)".
#define QUIRAMO_VERSION "unknown"
#endif

namespace quiramo::desktop {

// Also the root of every help page that helpPage builds.
const char* const SettingsController::kWebPage = "https://quiramo.example.org/";
const char* const SettingsController::kDownloadsPage = "https://quiramo.example.org/downloads/";
const char* const SettingsController::kManualPage = "https://quiramo.example.org/furrowscope/manual/";
const char* const SettingsController::kSupportMail =
    "mailto:support@quiramo.example.org?subject=Quiramo%20support";

// The architecture is the one Qt was built for, so an x86_64 build reads "Quiramo v<version>
// (x86_64)".
QString SettingsController::versionText() {
    return QStringLiteral("Quiramo v%1 (%2)")
        .arg(QStringLiteral(QUIRAMO_VERSION), QSysInfo::buildCpuArchitecture());
}

// Looks the tab identifier up in kPages and appends its page to the help folder of kWebPage, so
// "wowToolbarItem" gives help/wow. The About tab's empty page and any unknown identifier both give
// the bare help folder.
QUrl SettingsController::helpPage(const QString& tabIdentifier) {
    static const std::pair<const char*, const char*> kPages[] = {
        {"generalToolbarItem", "general"},
        {"settingsToolbarItem", "settings"},
        {"phonographToolbarItem", "phonograph-eq"},
        {"wowToolbarItem", "wow"},
        {"cd4ToolbarItem", "cd-4"},
        {"aboutToolbarItem", ""},
    };
    for (const auto& [identifier, page] : kPages) {
        if (tabIdentifier == QLatin1String(identifier)) {
            return QUrl(QString::fromLatin1(kWebPage) + QStringLiteral("help/") + QString::fromLatin1(page));
        }
    }
    return QUrl(QString::fromLatin1(kWebPage) + QStringLiteral("help/"));
}

// Builds the page from top to bottom: icon, version, blurb, then a grid of two rows of three link
// buttons. The stretch of 1 above and 2 below places the content above the middle.
QWidget* SettingsController::buildAboutTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* icon = new QLabel(page);
    // A 64 by 64 pixel image taken from the application icon.
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* version = new QLabel(versionText(), page);
    version->setObjectName(QStringLiteral("versionText"));
    version->setAlignment(Qt::AlignCenter);
    QFont bold = version->font();
    bold.setBold(true);
    // The version is shown 20% larger than the label's own font.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    version->setFont(bold);
    // Selectable so the version can be copied.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(version);
    auto* blurb =
        new QLabel(QStringLiteral("Enhancement and restoration of WAV, AIFF and FLAC recordings"), page);
    blurb->setAlignment(Qt::AlignCenter);
    layout->addWidget(blurb);
    layout->addSpacing(12);

    // Each button gets an object name and connects its click with this as context, so the
    // connection ends when the controller is destroyed.
    auto button = [this, page](const char* name, const char* title, auto action) {
        auto* b = new QPushButton(QString::fromUtf8(title), page);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, action);
        return b;
    };
    auto* links = new QGridLayout;
    links->addWidget(button("webPage", "Web Page", [this] { openUrl(QUrl(QString::fromLatin1(kWebPage))); }),
                     0, 0);
    links->addWidget(
        button("downloadsPage", "Downloads", [this] { openUrl(QUrl(QString::fromLatin1(kDownloadsPage))); }),
        0, 1);
    links->addWidget(button("manualPage", "Furrowscope Manual",
                            [this] { openUrl(QUrl(QString::fromLatin1(kManualPage))); }),
                     0, 2);
    links->addWidget(
        button("supportMail", "Email Support", [this] { openUrl(QUrl(QString::fromLatin1(kSupportMail))); }),
        1, 0);
    links->addWidget(button("acknowledgements", "Acknowledgements",
                            [this] {
                                showDocument(QStringLiteral(":/documents/Acknowledgements.md"),
                                             QStringLiteral("Quiramo Acknowledgements"));
                            }),
                     1, 1);
    links->addWidget(button("licence", "Licence",
                            [this] {
                                showDocument(QStringLiteral(":/documents/Licence.md"),
                                             QStringLiteral("Quiramo Licence"));
                            }),
                     1, 2);
    // Stretches on both sides keep the grid at its natural width, centred.
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(links);
    centred->addStretch(1);
    layout->addLayout(centred);
    layout->addStretch(2);
    return page;
}

// A failure only logs and beeps; no dialog is shown.
void SettingsController::openUrl(const QUrl& url) {
    if (!QDesktopServices::openUrl(url)) {
        platform::log("<WARNING> Cannot open %s", url.toString().toStdString().c_str());
        QApplication::beep();
    }
}

// The resource is opened before anything else, so a missing document logs, beeps and leaves an
// open document window as it was.
void SettingsController::showDocument(const QString& resource, const QString& title) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly)) {
        platform::log("<WARNING> Cannot open %s", resource.toStdString().c_str());
        QApplication::beep();
        return;
    }
    // There is one document window, built on first use and reused: a second document replaces the
    // first one's text and title.
    if (!documentWindow_) {
        documentWindow_ = new QDialog(this);
        documentWindow_->setObjectName(QStringLiteral("documentWindow"));
        documentWindow_->resize(620, 560);
        auto* layout = new QVBoxLayout(documentWindow_);
        auto* text = new QTextBrowser(documentWindow_);
        text->setObjectName(QStringLiteral("documentText"));
        text->setOpenExternalLinks(true);
        layout->addWidget(text);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, documentWindow_);
        // The Close button sends rejected, which is routed to close so the window hides and can be
        // shown again.
        connect(buttons, &QDialogButtonBox::rejected, documentWindow_.data(), &QDialog::close);
        layout->addWidget(buttons);
    }
    documentWindow_->setWindowTitle(title);
    // The only QTextBrowser among the dialog's children is the one built above. The file is read
    // whole and taken as UTF-8 Markdown.
    documentWindow_->findChild<QTextBrowser*>()->setMarkdown(QString::fromUtf8(file.readAll()));
    documentWindow_->show();
    // Brings the window forward when it is already open behind others.
    documentWindow_->raise();
}

}  // namespace quiramo::desktop
