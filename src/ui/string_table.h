#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

// Every text the program shows, in one table keyed by string id. Texts are UTF-16 as the front ends display
// them; formats keep their placeholders ("%d", "%s" filled in order, "%1" to "%9" by position).

using StringId = uint32_t;

// Ids that code refers to by name.
namespace str {
inline constexpr StringId kDecryptPrompt = 114;
inline constexpr StringId kEncryptedContainer = 115;
inline constexpr StringId kIncorrectPassword = 119;
inline constexpr StringId kFullClientInstalled = 120;
inline constexpr StringId kEncryptPrompt = 128;
inline constexpr StringId kCertificateInformation = 135;
inline constexpr StringId kPasswordMismatch = 161;
inline constexpr StringId kAttemptsRemaining = 188;
inline constexpr StringId kLockedOut = 189;
inline constexpr StringId kConfirmLabel = 204;
inline constexpr StringId kInvalidDecryptFolder = 214;
inline constexpr StringId kEncryptionUnderWay = 216;
inline constexpr StringId kOneFileEncrypted = 218;
inline constexpr StringId kFilesEncrypted = 219;
inline constexpr StringId kFilesNotEncrypted = 220;
inline constexpr StringId kColumnName = 228;
inline constexpr StringId kEncryptedYes = 233;
inline constexpr StringId kEncryptedNo = 234;
inline constexpr StringId kAlreadyRunning = 241;
inline constexpr StringId kDriveDisconnected = 244;
inline constexpr StringId kFileInUse = 245;
inline constexpr StringId kCertificateNeeded = 246;
inline constexpr StringId kCannotEncryptProgram = 249;
inline constexpr StringId kLockoutSecondsLeft = 253;
inline constexpr StringId kRulesNotMet = 262;
inline constexpr StringId kAppTitle = 258;
inline constexpr StringId kNoDriveToLoad = 271;
inline constexpr StringId kInternalError = 273;
inline constexpr StringId kSourceIsDestination = 276;
inline constexpr StringId kDestinationOnOwnDevice = 279;
inline constexpr StringId kAttemptsAfterLockout = 289;
inline constexpr StringId kFileMenu = 290;
inline constexpr StringId kExitItem = 293;
inline constexpr StringId kHelpMenu = 301;
inline constexpr StringId kHelpItem = 302;
inline constexpr StringId kAboutItem = 303;
inline constexpr StringId kOpen = 304;
inline constexpr StringId kDecryptToLocation = 307;
inline constexpr StringId kDelete = 308;
inline constexpr StringId kEncrypt = 309;
inline constexpr StringId kEncryptFolder = 310;
inline constexpr StringId kNotEnoughSpace = 312;
inline constexpr StringId kSelectFolderToAdd = 314;
inline constexpr StringId kCannotDeleteProgram = 316;
inline constexpr StringId kDecryptedToLocation = 321;
inline constexpr StringId kOperationFailed = 323;
inline constexpr StringId kNoCopyToOptical = 325;
inline constexpr StringId kNoDeleteOnOptical = 326;
inline constexpr StringId kTemporaryFilesInUse = 329;
inline constexpr StringId kOverwriteQuestion = 341;
inline constexpr StringId kOverwriteTitle = 345;
inline constexpr StringId kMultipleSelection = 351;
inline constexpr StringId kFileExists = 352;
inline constexpr StringId kDeleteOneQuestion = 353;
inline constexpr StringId kDeleteCountQuestion = 354;
inline constexpr StringId kConfirmDeletionTitle = 361;
inline constexpr StringId kPickDecryptFolderTitle = 362;
inline constexpr StringId kNotPasswordEncrypted = 363;
inline constexpr StringId kFolderExists = 364;
inline constexpr StringId kNoApplication = 365;
inline constexpr StringId kReencryptionFailed = 368;
inline constexpr StringId kItemNotFound = 370;
inline constexpr StringId kPickDecryptLocationTitle = 371;
inline constexpr StringId kDecryptSelection = 372;
inline constexpr StringId kDefaultPasswordInformation = 378;
inline constexpr StringId kSaveAsDefault = 379;
inline constexpr StringId kSetDefaultPasswordTitle = 380;
inline constexpr StringId kDecryptFileTitle = 381;
inline constexpr StringId kNoCertificate = 383;
inline constexpr StringId kFixedDrive = 386;
inline constexpr StringId kSelectCertificateTitle = 389;
inline constexpr StringId kSelectCertificatePrompt = 390;
inline constexpr StringId kRuleUppercase = 391;
inline constexpr StringId kRuleLowercase = 392;
inline constexpr StringId kRuleDigits = 393;
inline constexpr StringId kRuleSpecial = 394;
inline constexpr StringId kRuleLength = 395;
inline constexpr StringId kRuleSpecialSet = 396;
inline constexpr StringId kDecryptionCancelled = 400;
inline constexpr StringId kEmptyFolders = 470;
inline constexpr StringId kOk = 484;
inline constexpr StringId kCancel = 485;
inline constexpr StringId kPasswordPrompt = 486;
inline constexpr StringId kPasswordLabel = 488;
inline constexpr StringId kOptionsMenu = 493;
inline constexpr StringId kSourceNotFound = 502;
inline constexpr StringId kWarningTitle = 505;
inline constexpr StringId kRulesTip = 1097;
inline constexpr StringId kStorageServiceInstalled = 61205;
inline constexpr StringId kCannotKeepDefault = 61211;
inline constexpr StringId kChangedCopyKept = 61260;
inline constexpr StringId kInPlaceTargetTaken = 61261;
inline constexpr StringId kDriveFileChangedSinceOpened = 61262;
inline constexpr StringId kProgramFileUnusable = 61270;
inline constexpr StringId kEncryptSummary = 61320;
inline constexpr StringId kDecryptSummary = 61321;
inline constexpr StringId kNoDecryptOntoDrive = 61322;
inline constexpr StringId kOverwriteFileQuestion = 61323;
inline constexpr StringId kIsSymbolicLink = 61324;
inline constexpr StringId kIsSpecialFile = 61325;
inline constexpr StringId kWindowUsage = 61340;
inline constexpr StringId kFolderMissing = 61341;
inline constexpr StringId kFilesStillOpen = 61342;
inline constexpr StringId kListingFolder = 61343;
inline constexpr StringId kRetry = 61344;
inline constexpr StringId kShownFolder = 61345;
inline constexpr StringId kDeveloperFolder = 61346;
inline constexpr StringId kKeyPassphrasePrompt = 61347;
inline constexpr StringId kCommonNameColumn = 61348;
inline constexpr StringId kIssuedByColumn = 61349;
inline constexpr StringId kExpirationDateColumn = 61350;
inline constexpr StringId kOnTokenTip = 61351;
inline constexpr StringId kCapsLockOn = 61352;
inline constexpr StringId kCancelling = 61353;
inline constexpr StringId kFilesPane = 61354;
inline constexpr StringId kFoldersPane = 61355;
inline constexpr StringId kSmartCardPinTitle = 61356;
inline constexpr StringId kPasteItem = 61357;
inline constexpr StringId kSelectAllItem = 61358;
inline constexpr StringId kAddFiles = 61359;
inline constexpr StringId kAddFolders = 61360;
inline constexpr StringId kRefresh = 61361;
inline constexpr StringId kPaste = 61362;
inline constexpr StringId kSetDefaultPassword = 61363;
inline constexpr StringId kSetDefaultCertificate = 61364;
inline constexpr StringId kFolderType = 61365;
inline constexpr StringId kFileType = 61366;
inline constexpr StringId kExtensionFileType = 61367;
inline constexpr StringId kTokenFewTries = 61368;
inline constexpr StringId kTokenLastTry = 61369;
inline constexpr StringId kTokenPinWrong = 61370;
inline constexpr StringId kTokenPinPrompt = 61371;
inline constexpr StringId kTokenLocked = 61372;
inline constexpr StringId kTokenKeyMissing = 61373;
inline constexpr StringId kFilesEncryptedProgress = 61374;
inline constexpr StringId kFilesDecryptedProgress = 61375;
inline constexpr StringId kNoCertificateSelected = 61376;
inline constexpr StringId kCancelReencryptionQuestion = 61377;
}  // namespace str

// The text of `id` in the user's language: the translator's text when one is set and has it, else the table's
// own (English); empty for an id that is not in the table.
[[nodiscard]] std::u16string_view StringText(StringId id);

// Which form of a text: the one the id names, or the singular of a text about a count.
enum class TextForm { kUsual, kSingular };

// Gives the text of `id` in `form` in the user's language, or an empty view to keep the table's own; the text
// it gives must stay valid for the rest of the run. Called on any thread.
using TextTranslator = std::u16string_view (*)(StringId id, TextForm form);

// Sets the translator StringText asks first; nullptr goes back to the table's own texts. The window sets it
// at start-up, before any operation runs; the terminal keeps the table's own texts.
void SetTextTranslator(TextTranslator translator);

// A value for a placeholder: numbers are written in decimal, texts as they are.
using FormatArgument = std::variant<int64_t, std::u16string_view>;

// Fills `format`: each "%d" or "%s" takes the next argument, "%1" to "%9" the argument at that position, and
// "%%" is a percent sign. A placeholder without an argument stays as it is.
[[nodiscard]] std::u16string FormatText(std::u16string_view format,
                                        std::initializer_list<FormatArgument> args);

// `text` with every "&" doubled, so that controls that take a single "&" as a mnemonic marker show it as it
// is.
[[nodiscard]] std::u16string DoubleAmpersands(std::u16string_view text);

// FormatText over the text of `id`.
[[nodiscard]] std::u16string FormatString(StringId id, std::initializer_list<FormatArgument> args);

// The text of `id` about `count` things: its singular form when `count` is 1 and the text has one, else its
// usual (plural) form. Translations pick their own forms for the count the same way.
[[nodiscard]] std::u16string_view CountedText(StringId id, int64_t count);

// FormatText over CountedText(id, count).
[[nodiscard]] std::u16string FormatCountedString(StringId id, int64_t count,
                                                 std::initializer_list<FormatArgument> args);
