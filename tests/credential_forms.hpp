#pragma once
// Credentials as they sit outside Secrets, in values whose names say
// nothing of a secret (JAVA_OPTS, an annotation, a message, a log line):
// each with the part that must never reach an AI and the text a client is
// to see instead, written by hand from the marker's definition
// ("<redacted N bytes>", N the bytes it stands for).
#include <string>
#include <vector>

namespace credential_forms {

struct Form {
  std::string name;
  std::string text;    // as the cluster holds it
  std::string secret;  // what must not leave
  std::string masked;  // what leaves instead
};

inline constexpr const char* kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiJib2IifQ."
    "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";  // 99 bytes
inline constexpr const char* kKeyBody =
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\n"
    "VJTUt9Us8cKjMzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dV";  // 101 bytes

inline std::vector<Form> forms() {
  const std::string jwt = kJwt;
  const std::string key = kKeyBody;
  return {
      {"address", "postgres://bob:s3cretpw@db:5432/x", "s3cretpw",
       "postgres://bob:<redacted 8 bytes>@db:5432/x"},
      {"property", "-Ddb.password=hunter2hunter2", "hunter2hunter2",
       "-Ddb.password=<redacted 14 bytes>"},
      // base64 of bob:s3cretpw
      {"basic", "Authorization: Basic Ym9iOnMzY3JldHB3", "Ym9iOnMzY3JldHB3",
       "Authorization: <redacted 22 bytes>"},
      {"bearer", "Authorization: Bearer " + jwt, "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
       "Authorization: <redacted 106 bytes>"},
      {"jwt", jwt, "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c", "<redacted 99 bytes>"},
      {"private key", "-----BEGIN PRIVATE KEY-----\n" + key + "\n-----END PRIVATE KEY-----",
       "VJTUt9Us8cKjMzEfYyjiWA4R4",
       "-----BEGIN PRIVATE KEY-----\n<redacted 101 bytes>\n-----END PRIVATE KEY-----"},
  };
}

}  // namespace credential_forms
