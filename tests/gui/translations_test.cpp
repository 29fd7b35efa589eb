// Qt's own texts in Spanish: the standard buttons and the file dialog that the window uses read in
// Spanish once the catalogues are installed.
#include "gui/translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using listferry::gui::installSpanishTranslations;

class TestTranslations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void standardButtonsBeforeAndAfter() {
        QDialogButtonBox before(QDialogButtonBox::Cancel);
        QCOMPARE(before.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));

        QVERIFY2(installSpanishTranslations(*qobject_cast<QApplication*>(QCoreApplication::instance())),
                 "qtbase_es not found: is Debian's qt6-translations-l10n installed?");
        QDialogButtonBox after(QDialogButtonBox::Cancel | QDialogButtonBox::Save | QDialogButtonBox::Close);
        QCOMPARE(after.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));
        QCOMPARE(after.button(QDialogButtonBox::Save)->text(), QStringLiteral("Guardar"));
        QCOMPARE(after.button(QDialogButtonBox::Close)->text(), QStringLiteral("Cerrar"));

        // Qt's own file dialog (the export's "Guardar como"): its labels come from the same catalogue.
        QFileDialog dialog(nullptr, QString(), QDir::tempPath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        auto* fileNameLabel = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
        QVERIFY(fileNameLabel != nullptr);
        QCOMPARE(fileNameLabel->text(), QStringLiteral("&Nombre de fichero:"));
    }
};

QTEST_MAIN(TestTranslations)
#include "translations_test.moc"
