// cvault-admin as an administrator runs it: a real process, real files, its output and exit status.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/opened_source.h"
#include "common/program_run.h"
#include "common/temp_dir.h"
#include "common/test_certificate.h"
#include "container/key_record.h"
#include "container/native_conversion.h"
#include "policy/group_record.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using AdminRun = ProgramRun;

// Runs cvault-admin in `folder`.
AdminRun Admin(const TempDir& folder, const std::string& arguments) {
    return RunProgram(folder, CV_CVAULT_ADMIN, arguments);
}

std::vector<uint8_t> Sample(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + seed + i / 251);
    return bytes;
}

void WriteText(const std::string& path, const std::string& text) {
    WriteFileBytes(path, {text.begin(), text.end()});
}

// A new group key made by the tool: its public text, the private key in `name`.
std::string NewGroupKeyFile(const TempDir& dir, const std::string& name) {
    const AdminRun run = Admin(dir, "group-key new " + name);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.size(), 53u) << run.output;  // 52 characters and the line end
    return run.output.substr(0, 52);
}

// Encrypts `plain` into the native file `path` under a key set with the group record `policy` adds, or
// else a password record only.
void WriteNativeFile(const std::string& path, const std::vector<uint8_t>& plain, const Policy& policy) {
    const std::string source = path + ".plain";
    WriteFileBytes(source, plain);
    KeySet keySet;
    ASSERT_EQ(keySet.NewKeySetKey(), kTkOk);
    ASSERT_EQ(AddGroupRecord(policy, keySet, std::make_shared<KeyRecord>()), kTkOk);
    if (!policy.groupKeyEnabled) {
        const auto password = std::make_shared<KeyRecord>();
        ASSERT_EQ(password->SetProvider(u"NUVCE", kKeyTypePassword), kTkOk);
        ASSERT_EQ(password->SetIdentifier(u"PASSWORD"), kTkOk);
        ASSERT_EQ(password->SetName(u"alice"), kTkOk);
        password->blob.assign(40, 1);
        password->data.assign(24, 2);
        ASSERT_EQ(keySet.GetList()->Add(password), kTkOk);
    }
    ASSERT_EQ(SerializeKeySet(keySet), kTkOk);
    ASSERT_EQ(EncryptNativeFile(OpenedSource(source), keySet.Key(), keySet.Document(), path), kTkOk);
    fs::remove(source);
}

Policy GroupPolicy(const std::string& publicText) {
    Policy policy;
    policy.groupKeyEnabled = true;
    policy.groupKeyPublic.assign(publicText.begin(), publicText.end());
    policy.groupKeyId = policy.groupKeyPublic;
    policy.groupKeyData = u"AAECAwQFBgcICQoLDA0=";
    return policy;
}

TEST(CvaultAdmin, IssuesACopyAndShowsItsPolicyBackIdentically) {
    TempDir dir;
    WriteFileBytes(dir / "carryvault", Sample(4000, 1));
    const std::string publicText = NewGroupKeyFile(dir, "group.pem");
    const Json policy = {
        {"masterCertEnabled", false},
        {"masterCertDer", ""},
        {"masterCertName", "CN=Ünïcode Master"},
        {"masterCertSerial", "0A1B"},
        {"masterCertStore", "Tollan Removable Storage"},
        {"groupKeyEnabled", true},
        {"groupKeyData", "AAECAwQFBgcICQoLDA0="},
        {"groupKeyPublic", publicText},
        {"groupKeyId", publicText},
        {"minDigits", 1},
        {"minLength", 14},
        {"minLowercase", 1},
        {"minSpecial", 0},
        {"minUppercase", 1},
        {"specialChars", "!@#$%&*+?<>^()-_={}[]|\\;:'\"/,."},
        {"maxAttempts", 5},
        {"reservedValue", 1},
        {"protectionMethod", 1},
        {"encryptedNaming", 2},
    };
    WriteText(dir / "policy.json", policy.dump());

    AdminRun run = Admin(dir, "show-policy carryvault");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "no policy\n");

    run = Admin(dir, "issue --policy policy.json carryvault issued");
    ASSERT_EQ(run.status, 0) << run.output;
    run = Admin(dir, "show-policy issued");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Json::parse(run.output), policy);

    // An issued copy is not issued again unless asked; the replacement's record is the only one.
    run = Admin(dir, "issue --policy policy.json issued twice");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "cvault-admin: issued: already carries a policy record (give --replace to replace it)\n");
    EXPECT_FALSE(fs::exists(dir / "twice"));
    WriteText(dir / "short.json", R"({"minLength": 20})");
    ASSERT_EQ(Admin(dir, "issue --policy short.json --replace issued twice").status, 0);
    run = Admin(dir, "show-policy twice");
    const Json shown = Json::parse(run.output);
    EXPECT_EQ(shown["minLength"], 20);
    EXPECT_EQ(shown["groupKeyEnabled"], false);  // missing keys take the record's defaults
    EXPECT_EQ(shown.size(), 19u);
    EXPECT_EQ(fs::file_size(dir / "twice"), 4000u + 70u + 15u);
}

TEST(CvaultAdmin, ShowsTheMasterCertificateAndRefusesBadPolicies) {
    TempDir dir;
    WriteFileBytes(dir / "carryvault", Sample(100, 2));
    fs::create_directory(dir / "certs");
    WriteFileBytes(dir / "certs/master.der", MakeTestCertificateDer(0x2A));
    WriteText(dir / "policy.json", R"({"masterCertEnabled": true, "masterCertDer": "certs/master.der"})");
    ASSERT_EQ(Admin(dir, "issue --policy policy.json carryvault issued").status, 0);
    const Json shown = Json::parse(Admin(dir, "show-policy issued").output);
    EXPECT_EQ(shown["masterCertDer"], Json({{"subject", "CN=Master"}, {"serial", "2A"}}));

    struct Case {
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {R"({"minLenght": 3})", "\"minLenght\": not a policy field"},
        {R"({"minLength": 2147483648})", "\"minLength\": must be a 32-bit integer"},
        {R"({"groupKeyEnabled": 1})", "\"groupKeyEnabled\": must be true or false"},
        {R"({"masterCertEnabled": true})",
         "\"masterCertDer\": the master certificate is enabled but no certificate is given"},
        {R"({"masterCertDer": "policy.json"})",
         "\"masterCertDer\": policy.json: not a PEM or DER certificate"},
        {R"({"groupKeyEnabled": true, "groupKeyId": "G", "groupKeyData": "AAAA", "groupKeyPublic": "NOPE"})",
         "\"groupKeyPublic\" is not the public text of a group key"},
        {"[1, 2]", "not a JSON object"},
    };
    for (const Case& c : cases) {
        WriteText(dir / "policy.json", c.json);
        const AdminRun run = Admin(dir, "issue --policy policy.json carryvault bad");
        EXPECT_EQ(run.status, 1) << c.json;
        EXPECT_EQ(run.output, std::string("cvault-admin: policy.json: ") + c.message + "\n") << c.json;
        EXPECT_FALSE(fs::exists(dir / "bad"));
    }
    EXPECT_EQ(Admin(dir, "issue carryvault bad").status, 2);
    EXPECT_EQ(Admin(dir, "show-policy").status, 2);
    EXPECT_EQ(Admin(dir, "frobnicate").status, 2);
    EXPECT_EQ(Admin(dir, "show-policy missing").output, "cvault-admin: missing: no such file\n");
}

TEST(CvaultAdmin, RecoversNativeFilesWithTheGroupKeyAlone) {
    TempDir dir;
    const std::string publicText = NewGroupKeyFile(dir, "group.pem");
    EXPECT_EQ(fs::status(dir / "group.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Admin(dir, "group-key new group.pem").status, 1);  // never overwritten
    const Policy policy = GroupPolicy(publicText);
    fs::create_directories(dir / "drive/sub");
    const auto first = Sample(70000, 3);
    const auto second = Sample(513, 4);
    WriteNativeFile(dir / "drive/a.bin", first, policy);
    WriteNativeFile(dir / "drive/sub/b.bin", second, policy);
    WriteFileBytes(dir / "drive/notes.txt", Sample(10, 5));

    AdminRun run = Admin(dir, "recover --group-key group.pem -o out drive");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "out/drive/a.bin"), first);
    EXPECT_EQ(ReadFileBytes(dir / "out/drive/sub/b.bin"), second);
    EXPECT_EQ(ReadFileBytes(dir / "out/drive/notes.txt"), Sample(10, 5));  // plain files carried over

    run = Admin(dir, "recover --group-key group.pem --in-place drive/sub/b.bin");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "drive/sub/b.bin"), second);

    // Another group's key, a file without a group record and a plain file named directly.
    NewGroupKeyFile(dir, "other.pem");
    run = Admin(dir, "recover --group-key other.pem -o out2 drive/a.bin");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.output, "cvault-admin: drive/a.bin: this group key does not open its group record\n");
    EXPECT_FALSE(fs::exists(dir / "out2/a.bin"));
    WriteNativeFile(dir / "drive/none.bin", second, Policy{});
    run = Admin(dir, "recover --group-key group.pem -o out2 drive/none.bin drive/notes.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "cvault-admin: drive/none.bin: has no group record (it was encrypted without a group key)\n"
              "cvault-admin: drive/notes.txt: not a native encrypted file\n");
    EXPECT_EQ(Admin(dir, "recover --group-key drive/notes.txt -o out2 drive/a.bin").output,
              "cvault-admin: drive/notes.txt: not a P-256 private key in PEM form\n");
    EXPECT_EQ(Admin(dir, "recover --group-key group.pem drive/a.bin").status,
              2);  // neither -o nor --in-place
}

// A copy of cvault issued with a policy applies it: the password rules, the naming rule and the group key,
// whose private key then recovers what that copy encrypted, without the password.
TEST(CvaultAdmin, AnIssuedCvaultAppliesItsPolicy) {
    TempDir dir;
    const std::string text = NewGroupKeyFile(dir, "group.pem");
    Json policy = {{"minLength", 12},
                   {"groupKeyEnabled", true},
                   {"groupKeyPublic", text},
                   {"groupKeyId", text},
                   {"groupKeyData", "AAECAwQFBgcICQoLDA0="}};
    WriteText(dir / "native.json", policy.dump());
    policy["encryptedNaming"] = 2;
    WriteText(dir / "container.json", policy.dump());
    ASSERT_EQ(Admin(dir, "issue --policy native.json '" CV_CVAULT "' cvault-native").status, 0);
    ASSERT_EQ(Admin(dir, "issue --policy container.json '" CV_CVAULT "' cvault-container").status, 0);

    const auto plain = Sample(9000, 4);
    WriteFileBytes(dir / "a.txt", plain);
    const std::string issued = dir / "cvault-native";
    AdminRun run = RunProgram(dir, issued, "encrypt --password-file - a.txt", "eleven char\n");
    EXPECT_EQ(run.status, 3) << run.output;
    EXPECT_NE(run.output.find("Minimum password length required 12"), std::string::npos) << run.output;
    run = RunProgram(dir, issued, "encrypt --password-file - a.txt", "twelve chars\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(RunProgram(dir, issued, "info a.txt", "").output, "a.txt: native (records: password,group)\n");

    run = Admin(dir, "recover --group-key group.pem --in-place a.txt");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(dir / "a.txt"), plain);

    run =
        RunProgram(dir, dir / "cvault-container", "encrypt --keep --password-file - a.txt", "twelve chars\n");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(fs::exists(dir / "a.txt.xml")) << "naming rule 2 makes containers";
}

}  // namespace
