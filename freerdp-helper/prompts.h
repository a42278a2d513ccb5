// FreeRDP's questions for a user, answered without one. FreeRDP's client defaults for these ask
// on the terminal: they write to standard output and read standard input, which here carry the
// frame records and the parent's input records. Nothing of the helper ever prompts.
#pragma once

#include <freerdp/freerdp.h>

// Installs the callbacks below on the instance in place of FreeRDP's terminal defaults.
void helper_install_prompt_callbacks(freerdp* instance);

// Credentials come only from the argument lines. Called by FreeRDP on every connection step that
// needs them (also when they are all given): TRUE when the ones this step needs are there,
// FALSE (the connection fails with FreeRDP's own error) when one is missing.
BOOL helper_authenticate(freerdp* instance, char** username, char** password, char** domain,
                         rdp_auth_reason reason);
// No smart-card choice and no access token: both requests fail.
BOOL helper_choose_smartcard(freerdp* instance, SmartcardCertInfo** cert_list, DWORD count, DWORD* choice,
                             BOOL gateway);
BOOL helper_get_access_token(freerdp* instance, AccessTokenType type, char** token, size_t count, ...);
// A gateway message becomes a log line on standard error; one that asks for consent is
// declined (FALSE). `length` is in bytes.
BOOL helper_present_gateway_message(freerdp* instance, UINT32 type, BOOL display_mandatory,
                                    BOOL consent_mandatory, size_t length, const WCHAR* message);
// Certificates are decided by the pinning check alone; FreeRDP's own certificate questions
// are refused.
DWORD helper_verify_certificate_ex(freerdp* instance, const char* host, UINT16 port, const char* common_name,
                                   const char* subject, const char* issuer, const char* fingerprint, DWORD flags);
DWORD helper_verify_changed_certificate_ex(freerdp* instance, const char* host, UINT16 port,
                                           const char* common_name, const char* subject, const char* issuer,
                                           const char* new_fingerprint, const char* old_subject,
                                           const char* old_issuer, const char* old_fingerprint, DWORD flags);
