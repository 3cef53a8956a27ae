<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>Carryvault</name>
    <message id="111">
        <source>Decrypting...</source>
        <translation>Wird entschlüsselt...</translation>
    </message>
    <message id="114">
        <source>Enter the password to decrypt the file: </source>
        <translation>Geben Sie das Passwort zum Entschlüsseln der Datei ein: </translation>
    </message>
    <message id="115">
        <source>TAV RS</source>
        <translation>TAV RS</translation>
    </message>
    <message id="119">
        <source>Incorrect password</source>
        <translation>Falsches Passwort</translation>
    </message>
    <message id="120">
        <source>This Carryvault cannot be launched on a machine that has Stellix software installed. Please contact your administrator if you have any questions.</source>
        <translation>Dieses Carryvault kann nicht auf einem Computer gestartet werden, auf dem Stellix-Software installiert ist. Wenden Sie sich bei Fragen an Ihren Administrator.</translation>
    </message>
    <message id="121">
        <source>Carryvault</source>
        <translation>Carryvault</translation>
    </message>
    <message id="128">
        <source>Enter and confirm a password to encrypt the file:</source>
        <translation>Geben Sie ein Passwort zum Verschlüsseln der Datei ein und bestätigen Sie es:</translation>
    </message>
    <message id="135">
        <source>This certificate will be saved for other encryption and decryption operations on this computer</source>
        <translation>Dieses Zertifikat wird für weitere Ver- und Entschlüsselungen auf diesem Computer gespeichert</translation>
    </message>
    <message id="158">
        <source>%1 uppercase letter(s)</source>
        <translation>%1 Großbuchstabe(n)</translation>
    </message>
    <message id="161">
        <source>The Password and Confirm Password do not match.</source>
        <translation>Das Passwort und die Bestätigung stimmen nicht überein.</translation>
    </message>
    <message id="188">
        <source>Incorrect password. %d attempts remaining.</source>
        <translation>Falsches Passwort. Noch %d Versuche.</translation>
    </message>
    <message id="188.1">
        <source>Incorrect password. %d attempt remaining.</source>
        <translation>Falsches Passwort. Noch %d Versuch.</translation>
    </message>
    <message id="189">
        <source>You have exceeded the maximum number of attempted passwords.  You will be allowed to try decryption again in %d seconds.</source>
        <translation>Sie haben die höchste Zahl an Passwortversuchen überschritten. Sie können die Entschlüsselung in %d Sekunden erneut versuchen.</translation>
    </message>
    <message id="189.1">
        <source>You have exceeded the maximum number of attempted passwords.  You will be allowed to try decryption again in %d second.</source>
        <translation>Sie haben die höchste Zahl an Passwortversuchen überschritten. Sie können die Entschlüsselung in %d Sekunde erneut versuchen.</translation>
    </message>
    <message id="204">
        <source>Confirm:</source>
        <translation>Bestätigen:</translation>
    </message>
    <message id="209">
        <source>%1 lowercase letter(s)</source>
        <translation>%1 Kleinbuchstabe(n)</translation>
    </message>
    <message id="214">
        <source>The path selected for decryption is invalid. Please select a different location</source>
        <translation>Der zum Entschlüsseln gewählte Pfad ist ungültig. Bitte wählen Sie einen anderen Ort</translation>
    </message>
    <message id="216">
        <source>Encryption is Under Process. Please Wait..</source>
        <translation>Die Verschlüsselung läuft. Bitte warten...</translation>
    </message>
    <message id="217">
        <source>Thread Creation Failure</source>
        <translation>Der Thread konnte nicht erstellt werden</translation>
    </message>
    <message id="218">
        <source>Carryvault has encrypted </source>
        <translation>Carryvault hat folgende Datei verschlüsselt: </translation>
    </message>
    <message id="219">
        <source>Carryvault has encrypted %d files. </source>
        <translation>Carryvault hat %d Dateien verschlüsselt. </translation>
    </message>
    <message id="219.1">
        <source>Carryvault has encrypted %d file. </source>
        <translation>Carryvault hat %d Datei verschlüsselt. </translation>
    </message>
    <message id="220">
        <source>The file(s) could not be encrypted.</source>
        <translation>Die Datei(en) konnte(n) nicht verschlüsselt werden.</translation>
    </message>
    <message id="228">
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message id="229">
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message id="230">
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message id="231">
        <source>Date Modified</source>
        <translation>Änderungsdatum</translation>
    </message>
    <message id="232">
        <source>Encrypted</source>
        <translation>Verschlüsselt</translation>
    </message>
    <message id="233">
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message id="234">
        <source>No</source>
        <translation>Nein</translation>
    </message>
    <message id="241">
        <source>An instance of Carryvault is already running.</source>
        <translation>Carryvault wird bereits ausgeführt.</translation>
    </message>
    <message id="244">
        <source>The file could not be decrypted, as the drive was disconnected from the computer.</source>
        <translation>Die Datei konnte nicht entschlüsselt werden, da das Laufwerk vom Computer getrennt wurde.</translation>
    </message>
    <message id="245">
        <source>The file you are trying to access is currently in use. Please close the file and try again.</source>
        <translation>Die Datei, auf die Sie zugreifen möchten, wird gerade verwendet. Bitte schließen Sie die Datei und versuchen Sie es erneut.</translation>
    </message>
    <message id="246">
        <source>A certificate is needed for decryption.  If you have a certificate on a smart card, please insert the card and then click OK.</source>
        <translation>Zum Entschlüsseln wird ein Zertifikat benötigt. Wenn sich Ihr Zertifikat auf einer Smartcard befindet, stecken Sie die Karte bitte ein und klicken Sie dann auf OK.</translation>
    </message>
    <message id="249">
        <source>Carryvault cannot be encrypted. Please contact your administrator if you have any questions.</source>
        <translation>Carryvault kann nicht verschlüsselt werden. Wenden Sie sich bei Fragen an Ihren Administrator.</translation>
    </message>
    <message id="252">
        <source>Please wait while file(s) are being encrypted </source>
        <translation>Bitte warten Sie, während die Datei(en) verschlüsselt werden </translation>
    </message>
    <message id="253">
        <source>You may attempt decryption again in %d seconds.</source>
        <translation>Sie können die Entschlüsselung in %d Sekunden erneut versuchen.</translation>
    </message>
    <message id="253.1">
        <source>You may attempt decryption again in %d second.</source>
        <translation>Sie können die Entschlüsselung in %d Sekunde erneut versuchen.</translation>
    </message>
    <message id="258">
        <source>Carryvault</source>
        <translation>Carryvault</translation>
    </message>
    <message id="259">
        <source>About the Carryvault</source>
        <translation>Über Carryvault</translation>
    </message>
    <message id="260">
        <source>Copyright © 2026 the Carryvault developers. This program encrypts files with keys only you hold; keep your passwords safe.</source>
        <translation>Copyright © 2026 die Entwickler von Carryvault. Dieses Programm verschlüsselt Dateien mit Schlüsseln, die nur Sie besitzen; bewahren Sie Ihre Passwörter sicher auf.</translation>
    </message>
    <message id="261">
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message id="262">
        <source>The password does not meet the minimum requirements. It must contain the following:</source>
        <translation>Das Passwort erfüllt die Mindestanforderungen nicht. Es muss Folgendes enthalten:</translation>
    </message>
    <message id="263">
        <source>Between %1 and %2 characters in length</source>
        <translation>Zwischen %1 und %2 Zeichen lang</translation>
    </message>
    <message id="264">
        <source>- consist of only letters and numbers</source>
        <translation>- nur Buchstaben und Ziffern</translation>
    </message>
    <message id="265">
        <source>- consist of only letters, numbers and/or special characters including %1</source>
        <translation>- nur Buchstaben, Ziffern und/oder Sonderzeichen, darunter %1</translation>
    </message>
    <message id="267">
        <source>%1 numeric digit(s)</source>
        <translation>%1 Ziffer(n)</translation>
    </message>
    <message id="268">
        <source>%1 special character(s)</source>
        <translation>%1 Sonderzeichen</translation>
    </message>
    <message id="269">
        <source>Please choose a different password.</source>
        <translation>Bitte wählen Sie ein anderes Passwort.</translation>
    </message>
    <message id="271">
        <source>Carryvault could not locate a removable storage device to load. Please try reinserting the device again.</source>
        <translation>Carryvault hat kein Wechsellaufwerk zum Laden gefunden. Bitte stecken Sie das Laufwerk erneut ein.</translation>
    </message>
    <message id="273">
        <source>Carryvault has encountered an internal error. Please close the application and launch it again. If the problem persist please contact your administrator.</source>
        <translation>In Carryvault ist ein interner Fehler aufgetreten. Bitte schließen Sie das Programm und starten Sie es erneut. Besteht das Problem weiter, wenden Sie sich an Ihren Administrator.</translation>
    </message>
    <message id="276">
        <source>The path selected is invalid for decryption of the file. &#x9;&#xd; The source and destination cannot be same.</source>
        <translation>Der zum Entschlüsseln der Datei gewählte Pfad ist ungültig. Quelle und Ziel dürfen nicht gleich sein.</translation>
    </message>
    <message id="279">
        <source>You must specify a destination for the decrypted file that differs from its device of origin.</source>
        <translation>Das Ziel der entschlüsselten Datei muss auf einem anderen Gerät liegen als die Datei selbst.</translation>
    </message>
    <message id="289">
        <source>%d password attempts remaining</source>
        <translation>Noch %d Passwortversuche</translation>
    </message>
    <message id="289.1">
        <source>%d password attempt remaining</source>
        <translation>Noch %d Passwortversuch</translation>
    </message>
    <message id="290">
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message id="293">
        <source>E&amp;xit Alt+X</source>
        <translation>&amp;Beenden Alt+X</translation>
    </message>
    <message id="301">
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message id="302">
        <source>Carryvault Help                  Ctrl+H</source>
        <translation>Carryvault-Hilfe                  Ctrl+H</translation>
    </message>
    <message id="303">
        <source>&amp;About the Carryvault...            Ctrl+G</source>
        <translation>Ü&amp;ber Carryvault...            Ctrl+G</translation>
    </message>
    <message id="304">
        <source>&amp;Open</source>
        <translation>Ö&amp;ffnen</translation>
    </message>
    <message id="307">
        <source>&amp;Decrypt to location...</source>
        <translation>&amp;Entschlüsseln nach...</translation>
    </message>
    <message id="308">
        <source>&amp;Delete</source>
        <translation>&amp;Löschen</translation>
    </message>
    <message id="309">
        <source>&amp;Encrypt</source>
        <translation>&amp;Verschlüsseln</translation>
    </message>
    <message id="310">
        <source>&amp;Encrypt Folder</source>
        <translation>&amp;Ordner verschlüsseln</translation>
    </message>
    <message id="312">
        <source>The size of the file you are trying to encrypt exceeds the size available on the disk. Please free some space on the disk and try again. Please contact your administrator if you have any questions.</source>
        <translation>Die Datei, die Sie verschlüsseln möchten, ist größer als der freie Platz auf dem Datenträger. Bitte geben Sie Speicherplatz frei und versuchen Sie es erneut. Wenden Sie sich bei Fragen an Ihren Administrator.</translation>
    </message>
    <message id="314">
        <source>Please select a folder to Add</source>
        <translation>Bitte wählen Sie einen Ordner zum Hinzufügen</translation>
    </message>
    <message id="316">
        <source>You cannot delete Carryvault. Please contact your administrator if you have any questions.</source>
        <translation>Sie können Carryvault nicht löschen. Wenden Sie sich bei Fragen an Ihren Administrator.</translation>
    </message>
    <message id="321">
        <source>Data was successfully decrypted to your chosen location.</source>
        <translation>Die Daten wurden erfolgreich an den gewählten Ort entschlüsselt.</translation>
    </message>
    <message id="323">
        <source>The operation failed. Please try again.</source>
        <translation>Der Vorgang ist fehlgeschlagen. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message id="325">
        <source>You are not allowed to copy or encrypt a file to a CD-ROM device</source>
        <translation>Sie dürfen keine Datei auf ein CD-ROM-Laufwerk kopieren oder dort verschlüsseln</translation>
    </message>
    <message id="326">
        <source>Files cannot be deleted from the CD-ROM drive</source>
        <translation>Von einem CD-ROM-Laufwerk können keine Dateien gelöscht werden</translation>
    </message>
    <message id="329">
        <source>The Carryvault attempted to remove sensitive, unencrypted files in your default temporary directory, but some files are open or are in use. To continue, close these files that were opened using the Carryvault, then click Retry.</source>
        <translation>Carryvault wollte vertrauliche, unverschlüsselte Dateien aus Ihrem temporären Standardordner entfernen, aber einige Dateien sind geöffnet oder werden verwendet. Schließen Sie die mit Carryvault geöffneten Dateien und klicken Sie dann auf Wiederholen.</translation>
    </message>
    <message id="339">
        <source>Yes To All</source>
        <translation>Ja, alle</translation>
    </message>
    <message id="340">
        <source>No To All</source>
        <translation>Nein, keine</translation>
    </message>
    <message id="341">
        <source>Do you want to overwrite the existing file/folder %1?
WARNING: Existing file/folder data will be lost, once you select "Yes". </source>
        <translation>Möchten Sie die vorhandene Datei bzw. den vorhandenen Ordner %1 überschreiben?
WARNUNG: Die vorhandenen Daten gehen verloren, sobald Sie „Ja“ wählen.</translation>
    </message>
    <message id="345">
        <source> Overwrite File/Folder</source>
        <translation>Datei/Ordner überschreiben</translation>
    </message>
    <message id="351">
        <source>Multiple files selection is not suported</source>
        <translation>Die Auswahl mehrerer Dateien wird nicht unterstützt</translation>
    </message>
    <message id="352">
        <source>File already exists. Do you want to overwrite an existing file?</source>
        <translation>Die Datei ist bereits vorhanden. Möchten Sie die vorhandene Datei überschreiben?</translation>
    </message>
    <message id="353">
        <source>Are you sure you want to delete '%s'?</source>
        <translation>Möchten Sie „%s“ wirklich löschen?</translation>
    </message>
    <message id="354">
        <source>Are you sure you want to delete these %d items?</source>
        <translation>Möchten Sie diese %d Elemente wirklich löschen?</translation>
    </message>
    <message id="354.1">
        <source>Are you sure you want to delete this %d item?</source>
        <translation>Möchten Sie dieses %d Element wirklich löschen?</translation>
    </message>
    <message id="361">
        <source>Confirm File(s) Deletion</source>
        <translation>Löschen von Dateien bestätigen</translation>
    </message>
    <message id="362">
        <source>Carryvault&#x9;&#xd;Please select a location to decrypt folder</source>
        <translation>Carryvault – Bitte wählen Sie einen Ort zum Entschlüsseln des Ordners</translation>
    </message>
    <message id="363">
        <source>The file is not encrypted with a password, a key could have been used to encrypt the file. Carryvault cannot decrypt this file.</source>
        <translation>Die Datei ist nicht mit einem Passwort verschlüsselt; möglicherweise wurde ein Schlüssel verwendet. Carryvault kann diese Datei nicht entschlüsseln.</translation>
    </message>
    <message id="364">
        <source>Folder already exists. Do you want to overwrite an existing folder?</source>
        <translation>Der Ordner ist bereits vorhanden. Möchten Sie den vorhandenen Ordner überschreiben?</translation>
    </message>
    <message id="365">
        <source>Compatible application to open the selected file is not found. Install the application and try again.</source>
        <translation>Es wurde kein passendes Programm zum Öffnen der gewählten Datei gefunden. Installieren Sie ein solches Programm und versuchen Sie es erneut.</translation>
    </message>
    <message id="368">
        <source>File "%s" could not get encrypted successfully.</source>
        <translation>Die Datei „%s“ konnte nicht verschlüsselt werden.</translation>
    </message>
    <message id="370">
        <source>Opened file/folder could not be found.  Application's view will refresh now.</source>
        <translation>Die geöffnete Datei bzw. der geöffnete Ordner wurde nicht gefunden. Die Ansicht wird jetzt aktualisiert.</translation>
    </message>
    <message id="371">
        <source>Carryvault&#x9;&#xd;Please select a location to decrypt file/folder</source>
        <translation>Carryvault – Bitte wählen Sie einen Ort zum Entschlüsseln der Datei bzw. des Ordners</translation>
    </message>
    <message id="372">
        <source>&amp;Decrypt to location...</source>
        <translation>&amp;Entschlüsseln nach...</translation>
    </message>
    <message id="378">
        <source>This password will be saved as the default for other encryption and decryption actions in this session.</source>
        <translation>Dieses Passwort wird in dieser Sitzung als Standard für weitere Ver- und Entschlüsselungen gespeichert.</translation>
    </message>
    <message id="379">
        <source>Save this as my default password.</source>
        <translation>Dieses Passwort als mein Standardpasswort speichern.</translation>
    </message>
    <message id="380">
        <source>Set Default Password</source>
        <translation>Standardpasswort festlegen</translation>
    </message>
    <message id="381">
        <source>Decrypt File</source>
        <translation>Datei entschlüsseln</translation>
    </message>
    <message id="383">
        <source>Carryvault could not locate any certificate or token for encryption. Add a certificate or token and try again.</source>
        <translation>Carryvault hat kein Zertifikat und kein Token zum Verschlüsseln gefunden. Fügen Sie ein Zertifikat oder Token hinzu und versuchen Sie es erneut.</translation>
    </message>
    <message id="386">
        <source>Carryvault cannot be launched from a fixed drive.
Please launch from a removable storage device.</source>
        <translation>Carryvault kann nicht von einem fest eingebauten Laufwerk gestartet werden.
Bitte starten Sie es von einem Wechsellaufwerk.</translation>
    </message>
    <message id="389">
        <source>Select Certificate</source>
        <translation>Zertifikat auswählen</translation>
    </message>
    <message id="390">
        <source>Select a certificate to encrypt file</source>
        <translation>Wählen Sie ein Zertifikat zum Verschlüsseln der Datei</translation>
    </message>
    <message id="391">
        <source>Minimum no of upper chars required %d </source>
        <translation>Mindestanzahl an Großbuchstaben: %d </translation>
    </message>
    <message id="392">
        <source>Minimum no of lower chars required %d </source>
        <translation>Mindestanzahl an Kleinbuchstaben: %d </translation>
    </message>
    <message id="393">
        <source>Minimum no of digits required %d </source>
        <translation>Mindestanzahl an Ziffern: %d </translation>
    </message>
    <message id="394">
        <source>Minimum no of special chars required %d </source>
        <translation>Mindestanzahl an Sonderzeichen: %d </translation>
    </message>
    <message id="395">
        <source>Minimum password length required %d </source>
        <translation>Mindestlänge des Passworts: %d </translation>
    </message>
    <message id="396">
        <source>Special characters allowed "%s" </source>
        <translation>Erlaubte Sonderzeichen: „%s“ </translation>
    </message>
    <message id="398">
        <source>Encryption Progress</source>
        <translation>Fortschritt der Verschlüsselung</translation>
    </message>
    <message id="399">
        <source>Decryption Progress</source>
        <translation>Fortschritt der Entschlüsselung</translation>
    </message>
    <message id="400">
        <source>Decryption operation has been cancelled.</source>
        <translation>Die Entschlüsselung wurde abgebrochen.</translation>
    </message>
    <message id="470">
        <source>Empty folders cannot be copied to encrypted drives using Carryvault. Make sure this folder contains one or more files and try again.</source>
        <translation>Leere Ordner können mit Carryvault nicht auf verschlüsselte Laufwerke kopiert werden. Stellen Sie sicher, dass der Ordner mindestens eine Datei enthält, und versuchen Sie es erneut.</translation>
    </message>
    <message id="477">
        <source>Please wait while Carryvault is being loaded</source>
        <translation>Bitte warten Sie, während Carryvault geladen wird</translation>
    </message>
    <message id="484">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="485">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="486">
        <source>Please enter the password used to decrypt</source>
        <translation>Bitte geben Sie das Passwort zum Entschlüsseln ein</translation>
    </message>
    <message id="488">
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message id="490">
        <source>&amp;Yes</source>
        <translation>&amp;Ja</translation>
    </message>
    <message id="491">
        <source>&amp;No</source>
        <translation>&amp;Nein</translation>
    </message>
    <message id="493">
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message id="502">
        <source>The file or folder you are copying could not be found. Verify the item's location and try again.</source>
        <translation>Die Datei oder der Ordner, den Sie kopieren, wurde nicht gefunden. Prüfen Sie den Speicherort und versuchen Sie es erneut.</translation>
    </message>
    <message id="505">
        <source>Carryvault Warning</source>
        <translation>Carryvault-Warnung</translation>
    </message>
    <message id="1097">
        <source>Password Complexity Help</source>
        <translation>Hilfe zu den Passwortregeln</translation>
    </message>
    <message id="61205">
        <source>You will not be able to use Carryvault because this computer has Quillon Removable Storage software installed.  Contact your administrator if you have any questions</source>
        <translation>Sie können Carryvault nicht verwenden, weil auf diesem Computer Quillon Removable Storage installiert ist. Wenden Sie sich bei Fragen an Ihren Administrator</translation>
    </message>
    <message id="61211">
        <source>This password will decrypt the file but cannot be saved as the Default Password. The password does not meet your complexity requirements. To set a Default Password, go to the Options menu and select Set default password.</source>
        <translation>Dieses Passwort entschlüsselt die Datei, kann aber nicht als Standardpasswort gespeichert werden, da es Ihre Passwortregeln nicht erfüllt. Um ein Standardpasswort festzulegen, wählen Sie im Menü „Optionen“ den Eintrag „Standardpasswort festlegen“.</translation>
    </message>
    <message id="61260">
        <source>The changes made to "%1" could not be encrypted back onto the drive. The changed file was kept, unencrypted, at "%2".</source>
        <translation>Die Änderungen an „%1“ konnten nicht wieder verschlüsselt auf das Laufwerk geschrieben werden. Die geänderte Datei wurde unverschlüsselt unter „%2“ aufbewahrt.</translation>
    </message>
    <message id="61261">
        <source>"%1" cannot be opened in place: its changes would be saved as "%2", and a file of that name is already there. Rename or move one of them, then open the file again.</source>
        <translation>„%1“ kann nicht direkt geöffnet werden: Die Änderungen würden als „%2“ gespeichert, und eine Datei dieses Namens ist bereits vorhanden. Benennen Sie eine der beiden um oder verschieben Sie sie und öffnen Sie die Datei dann erneut.</translation>
    </message>
    <message id="61262">
        <source>"%1" was changed or replaced on the drive after it was opened, so your changes were not written over it. They stay in the opened copy, which is kept when Carryvault closes.</source>
        <translation>„%1“ wurde auf dem Laufwerk geändert oder ersetzt, nachdem die Datei geöffnet wurde; Ihre Änderungen wurden daher nicht darüber geschrieben. Sie bleiben in der geöffneten Kopie, die beim Schließen von Carryvault erhalten bleibt.</translation>
    </message>
    <message id="61270">
        <source>Carryvault cannot start: %1. Please contact your administrator if you have any questions.</source>
        <translation>Carryvault kann nicht starten: %1. Wenden Sie sich bei Fragen an Ihren Administrator.</translation>
    </message>
    <message id="61320">
        <source>%1 of %2 files encrypted; %3 skipped (links, special files, the program's own files); the rest unchanged.</source>
        <translation>%1 von %2 Dateien verschlüsselt; %3 übersprungen (Verknüpfungen, Sonderdateien, die eigenen Dateien des Programms); die übrigen unverändert.</translation>
    </message>
    <message id="61320.1">
        <source>%1 of %2 file encrypted; %3 skipped (links, special files, the program's own files); the rest unchanged.</source>
        <translation>%1 von %2 Datei verschlüsselt; %3 übersprungen (Verknüpfungen, Sonderdateien, die eigenen Dateien des Programms); die übrigen unverändert.</translation>
    </message>
    <message id="61321">
        <source>%1 of %2 files decrypted; %3 skipped (links, special files); the rest unchanged.</source>
        <translation>%1 von %2 Dateien entschlüsselt; %3 übersprungen (Verknüpfungen, Sonderdateien); die übrigen unverändert.</translation>
    </message>
    <message id="61321.1">
        <source>%1 of %2 file decrypted; %3 skipped (links, special files); the rest unchanged.</source>
        <translation>%1 von %2 Datei entschlüsselt; %3 übersprungen (Verknüpfungen, Sonderdateien); die übrigen unverändert.</translation>
    </message>
    <message id="61322">
        <source>Decrypted files cannot be written to the drive Carryvault runs from. Please select a folder on another drive.</source>
        <translation>Entschlüsselte Dateien können nicht auf das Laufwerk geschrieben werden, von dem Carryvault läuft. Bitte wählen Sie einen Ordner auf einem anderen Laufwerk.</translation>
    </message>
    <message id="61323">
        <source>"%1" already exists. Do you want to overwrite it?

The file there now: %2 bytes, modified %3
The file from the drive: "%4", %5 bytes, modified %6</source>
        <translation>„%1“ ist bereits vorhanden. Möchten Sie die Datei überschreiben?

Die vorhandene Datei: %2 Bytes, geändert am %3
Die Datei vom Laufwerk: „%4“, %5 Bytes, geändert am %6</translation>
    </message>
    <message id="61324">
        <source>This item is a symbolic link. Carryvault never follows links: open the item it points to where it lies.</source>
        <translation>Dieses Element ist eine symbolische Verknüpfung. Carryvault folgt keinen Verknüpfungen: Öffnen Sie das Ziel der Verknüpfung dort, wo es liegt.</translation>
    </message>
    <message id="61325">
        <source>This item is a special file (a device, a named pipe or a socket), not a document: it cannot be opened.</source>
        <translation>Dieses Element ist eine Sonderdatei (ein Gerät, eine benannte Pipe oder ein Socket), kein Dokument: Es kann nicht geöffnet werden.</translation>
    </message>
    <message id="61340">
        <source>Usage: carryvault [FOLDER | FILE]
Opens the Carryvault window on the removable drive it was started from; given a FILE, on the removable drive that holds it, with the file selected.
FOLDER (or the FILE's folder) is shown as the drive when it is an ordinary folder and CARRYVAULT_ALLOW_FIXED_DRIVE=1 is set.
  --help  print this text and exit</source>
        <translation>Aufruf: carryvault [ORDNER | DATEI]
Öffnet das Carryvault-Fenster auf dem Wechsellaufwerk, von dem es gestartet wurde; mit einer DATEI auf dem Wechsellaufwerk, das sie enthält, und wählt die Datei aus.
ORDNER (oder der Ordner der DATEI) wird als Laufwerk gezeigt, wenn er ein gewöhnlicher Ordner ist und CARRYVAULT_ALLOW_FIXED_DRIVE=1 gesetzt ist.
  --help  diesen Text ausgeben und beenden</translation>
    </message>
    <message id="61341">
        <source>The file or folder "%1" does not exist.</source>
        <translation>Die Datei oder der Ordner „%1“ ist nicht vorhanden.</translation>
    </message>
    <message id="61342">
        <source>These files opened from the drive are still open:

%1

Close Carryvault anyway? Their latest saved changes are encrypted onto the drive first, then the opened copies are wiped: changes saved after that are lost.
Choose No to keep Carryvault open and go on saving their changes to the drive.</source>
        <translation>Diese vom Laufwerk geöffneten Dateien sind noch geöffnet:

%1

Carryvault trotzdem schließen? Ihre zuletzt gespeicherten Änderungen werden zuerst verschlüsselt auf das Laufwerk geschrieben, dann werden die geöffneten Kopien gelöscht: Danach gespeicherte Änderungen gehen verloren.
Wählen Sie Nein, um Carryvault geöffnet zu lassen und die Änderungen weiter auf das Laufwerk zu speichern.</translation>
    </message>
    <message id="61343">
        <source>Listing the folder...</source>
        <translation>Der Ordner wird gelesen...</translation>
    </message>
    <message id="61344">
        <source>&amp;Retry</source>
        <translation>&amp;Wiederholen</translation>
    </message>
    <message id="61345">
        <source>Shown folder</source>
        <translation>Angezeigter Ordner</translation>
    </message>
    <message id="61346">
        <source> — developer folder %1</source>
        <translation> – Entwicklerordner %1</translation>
    </message>
    <message id="61347">
        <source>Passphrase of the private key in %1:</source>
        <translation>Passphrase des privaten Schlüssels in %1:</translation>
    </message>
    <message id="61348">
        <source>Common Name</source>
        <translation>Allgemeiner Name</translation>
    </message>
    <message id="61349">
        <source>Issued By</source>
        <translation>Ausgestellt von</translation>
    </message>
    <message id="61350">
        <source>Expiration Date</source>
        <translation>Ablaufdatum</translation>
    </message>
    <message id="61351">
        <source>On the smart card or token "%1"</source>
        <translation>Auf der Smartcard bzw. dem Token „%1“</translation>
    </message>
    <message id="61352">
        <source>Caps Lock is on</source>
        <translation>Feststelltaste ist aktiv</translation>
    </message>
    <message id="61353">
        <source>Cancelling…</source>
        <translation>Wird abgebrochen…</translation>
    </message>
    <message id="61354">
        <source>Files</source>
        <translation>Dateien</translation>
    </message>
    <message id="61355">
        <source>Folders</source>
        <translation>Ordner</translation>
    </message>
    <message id="61356">
        <source>Smart card PIN</source>
        <translation>Smartcard-PIN</translation>
    </message>
    <message id="61357">
        <source>&amp;Paste</source>
        <translation>&amp;Einfügen</translation>
    </message>
    <message id="61358">
        <source>Select &amp;All</source>
        <translation>&amp;Alles auswählen</translation>
    </message>
    <message id="61359">
        <source>Add Files</source>
        <translation>Dateien hinzufügen</translation>
    </message>
    <message id="61360">
        <source>Add Folders</source>
        <translation>Ordner hinzufügen</translation>
    </message>
    <message id="61361">
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message id="61362">
        <source>Paste</source>
        <translation>Einfügen</translation>
    </message>
    <message id="61363">
        <source>Set default password</source>
        <translation>Standardpasswort festlegen</translation>
    </message>
    <message id="61364">
        <source>Set default certificate</source>
        <translation>Standardzertifikat festlegen</translation>
    </message>
    <message id="61365">
        <source>File Folder</source>
        <translation>Dateiordner</translation>
    </message>
    <message id="61366">
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message id="61367">
        <source>%1 File</source>
        <translation>%1-Datei</translation>
    </message>
    <message id="61368">
        <source>Only a few tries are left before the token locks.</source>
        <translation>Es bleiben nur noch wenige Versuche, bevor das Token gesperrt wird.</translation>
    </message>
    <message id="61369">
        <source>One more wrong PIN locks the token.</source>
        <translation>Eine weitere falsche PIN sperrt das Token.</translation>
    </message>
    <message id="61370">
        <source>The PIN was wrong.</source>
        <translation>Die PIN war falsch.</translation>
    </message>
    <message id="61371">
        <source>Enter the PIN of the token "%1":</source>
        <translation>Geben Sie die PIN des Tokens „%1“ ein:</translation>
    </message>
    <message id="61372">
        <source>The token "%1" is locked: its PIN was entered wrongly too many times. Unlock it with the token's administrator tool, then try again.</source>
        <translation>Das Token „%1“ ist gesperrt: Die PIN wurde zu oft falsch eingegeben. Entsperren Sie es mit dem Verwaltungsprogramm des Tokens und versuchen Sie es dann erneut.</translation>
    </message>
    <message id="61373">
        <source>The token "%1" holds no private key for its certificate "%2": files protected for that certificate cannot be opened with this token.</source>
        <translation>Das Token „%1“ enthält keinen privaten Schlüssel zu seinem Zertifikat „%2“: Für dieses Zertifikat geschützte Dateien können mit diesem Token nicht geöffnet werden.</translation>
    </message>
    <message id="61374">
        <source>%1 out of %2 files encrypted.</source>
        <translation>%1 von %2 Dateien verschlüsselt.</translation>
    </message>
    <message id="61375">
        <source>%1 out of %2 files decrypted.</source>
        <translation>%1 von %2 Dateien entschlüsselt.</translation>
    </message>
    <message id="61376">
        <source>No certificate was selected</source>
        <translation>Es wurde kein Zertifikat ausgewählt.</translation>
    </message>
    <message id="61377">
        <source>Canceling re-encryption reverts all changes made to this file. Are you sure you want to cancel?</source>
        <translation>Wenn Sie die erneute Verschlüsselung abbrechen, gehen alle Änderungen an dieser Datei verloren. Möchten Sie wirklich abbrechen?</translation>
    </message>
</context>
</TS>
