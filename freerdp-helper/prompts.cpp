/*
 * Answers FreeRDP's callbacks without a person: they look only at their arguments, write log lines
 * through helper_line and return at once. helper_install_prompt_callbacks sets them on the
 * instance and has to run before the connect, or FreeRDP's own would be asked. Only
 * helper_authenticate, and a gateway message that needs no consent, can let the connection go on;
 * the others refuse. The callbacks share no state.
 */
#include "prompts.h"

#include "output.h"

#include <winpr/string.h>

#include <cstdlib>

namespace {

// What a connection step asks for, as the log line names it.
const char* missing_credential(char** username, char** password, rdp_auth_reason reason) {
    // These three reasons change only the wording of the log line; the checks are the same as for
    // other user name and password steps.
    const bool gateway = reason == GW_AUTH_HTTP || reason == GW_AUTH_RDG || reason == GW_AUTH_RPC;
    // The PIN arrives in the password slot and needs no user name, so this comes before the user
    // name check. Only a null pointer counts as missing; an empty string passes.
    if (reason == AUTH_SMARTCARD_PIN) return *password ? nullptr : "智能卡 PIN";
    if (!*username) return gateway ? "网关用户名" : "用户名";
    if (!*password) return gateway ? "网关密码" : "密码";
    return nullptr;
}

}  // namespace

void helper_install_prompt_callbacks(freerdp* instance) {
    instance->AuthenticateEx = helper_authenticate;
    instance->ChooseSmartcard = helper_choose_smartcard;
    instance->GetAccessToken = helper_get_access_token;
    instance->PresentGatewayMessage = helper_present_gateway_message;
    instance->VerifyCertificateEx = helper_verify_certificate_ex;
    instance->VerifyChangedCertificateEx = helper_verify_changed_certificate_ex;
}

BOOL helper_authenticate(freerdp*, char** username, char** password, char**, rdp_auth_reason reason) {
    if (!username || !password) return FALSE;
    const char* missing = missing_credential(username, password, reason);
    if (!missing) return TRUE;
    helper_line("FreeRDP helper 参数行没有给出%s，不提示输入，连接失败\n", missing);
    return FALSE;
}

BOOL helper_choose_smartcard(freerdp*, SmartcardCertInfo**, DWORD count, DWORD*, BOOL) {
    helper_line("FreeRDP helper 不能选择智能卡证书（%lu 个可选），连接失败\n", static_cast<unsigned long>(count));
    return FALSE;
}

BOOL helper_get_access_token(freerdp*, AccessTokenType, char**, size_t, ...) {
    helper_line("FreeRDP helper 不能提供访问令牌，连接失败\n");
    return FALSE;
}

BOOL helper_present_gateway_message(freerdp*, UINT32 type, BOOL, BOOL consent_mandatory, size_t length,
                                    const WCHAR* message) {
    // `length` counts bytes while the converter takes characters: 10 bytes are 5 WCHARs. A null
    // message or a failed conversion leaves null, which is logged as empty text and which free
    // accepts.
    char* text = message ? ConvertWCharNToUtf8Alloc(message, length / sizeof(WCHAR), nullptr) : nullptr;
    // The text comes from the gateway: control characters become blanks, so it stays one log
    // line and cannot pass for a control line.
    if (text)
        for (char* p = text; *p; ++p)
            if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) *p = ' ';
    helper_line("FreeRDP helper 网关%s消息：%s\n", type == GATEWAY_MESSAGE_CONSENT ? "同意" : "服务",
                text ? text : "");
    free(text);
    if (!consent_mandatory) return TRUE;
    helper_line("FreeRDP helper 网关要求同意上述消息，已拒绝\n");
    return FALSE;
}

DWORD helper_verify_certificate_ex(freerdp*, const char*, UINT16, const char*, const char*, const char*,
                                   const char*, DWORD) {
    helper_line("FreeRDP helper 证书只按指纹决定，不回答 FreeRDP 的证书询问（已拒绝）\n");
    // 0 tells FreeRDP that the certificate is not accepted.
    return 0;
}

DWORD helper_verify_changed_certificate_ex(freerdp* instance, const char* host, UINT16 port,
                                           const char* common_name, const char* subject, const char* issuer,
                                           const char* new_fingerprint, const char*, const char*, const char*,
                                           DWORD flags) {
    // Shares the refusal above, so a changed certificate gets the same log line and the same 0.
    return helper_verify_certificate_ex(instance, host, port, common_name, subject, issuer, new_fingerprint, flags);
}
