#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

namespace tavik::platform {

namespace {

// Items carry the two string attributes; the schema name keeps them apart from other
// programs' items with the same attribute names.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.tavik.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

// One message for every way the Secret Service can be missing or refuse, with the
// system's own reason after it.
Error storeError(std::string_view what, GError* err) {
  std::string reason = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return Error(std::string(what) + ": the system keyring (Secret Service) is not available or refused: " + reason);
}

}  // namespace

Result<std::optional<std::string>> secretGet(std::string_view service, std::string_view account) {
  GError* err = nullptr;
  std::string s(service), a(account);
  gchar* value = secret_password_lookup_sync(schema(), nullptr, &err, "service", s.c_str(), "account", a.c_str(),
                                             nullptr);
  if (err) return fail(storeError("cannot read the credential", err));
  if (!value) return std::optional<std::string>();
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

Status secretSet(std::string_view service, std::string_view account, std::string_view secret) {
  GError* err = nullptr;
  std::string s(service), a(account), v(secret);
  std::string label = s + " " + a;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                           &err, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (err || !ok) return fail(storeError("cannot save the credential", err));
  // A keyring without a usable default collection can accept the call and keep nothing:
  // read the secret back before calling it saved.
  auto back = secretGet(service, account);
  if (!back) return fail(back.error());
  if (!*back || **back != v) return fail("cannot save the credential: the system keyring did not keep it");
  return {};
}

Status secretDelete(std::string_view service, std::string_view account) {
  GError* err = nullptr;
  std::string s(service), a(account);
  secret_password_clear_sync(schema(), nullptr, &err, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (err) return fail(storeError("cannot remove the credential", err));
  return {};
}

}  // namespace tavik::platform
