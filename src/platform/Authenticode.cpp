/*
 * Checks a file's embedded Authenticode signature by binding the system trust provider's functions
 * at run time, and reports who signed it. ReadFileSigner runs one verify-then-close pair of trust
 * calls. Only when the answer is zero does it walk the provider state to the first signer's
 * certificate. ReadIdentity then copies that certificate's subject, key algorithm and public key
 * into a SignerIdentity.
 */
#include "platform/Authenticode.h"

#include <wintrust.h>

#include "platform/SystemApi.h"

namespace {

// The generic Authenticode policy of the trust provider.
const GUID GenericVerifyV2 = {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

// Signatures of the four trust-provider functions that ReadFileSigner looks up by name, so the
// program never links to wintrust.dll directly.
typedef LONG(WINAPI* VerifyTrustFunction)(HWND, GUID*, LPVOID);
typedef CRYPT_PROVIDER_DATA*(WINAPI* ProviderDataFunction)(HANDLE);
typedef CRYPT_PROVIDER_SGNR*(WINAPI* SignerFunction)(CRYPT_PROVIDER_DATA*, DWORD, BOOL, DWORD);
typedef CRYPT_PROVIDER_CERT*(WINAPI* CertificateFunction)(CRYPT_PROVIDER_SGNR*, DWORD);

// A null pointer or a zero size clears `out`, so a missing part of the certificate reads as empty
// rather than keeping earlier bytes.
void CopyBlob(const BYTE* data, DWORD size, std::vector<BYTE>& out)
{
    if (data && size)
        out.assign(data, data + size);
    else
        out.clear();
}

// A null certificate or certificate info leaves `signer` untouched; the caller has already reset
// it to empty.
void ReadIdentity(const CERT_CONTEXT* certificate, SignerIdentity& signer)
{
    const CERT_INFO* info = certificate ? certificate->pCertInfo : nullptr;
    if (!info) return;
    CopyBlob(info->Subject.pbData, info->Subject.cbData, signer.subject);
    const char* oid = info->SubjectPublicKeyInfo.Algorithm.pszObjId;
    // The object identifier is copied as its text without the terminating zero, so
    // SignerIdentity::Same compares only the characters.
    if (oid) signer.keyAlgorithm.assign((const BYTE*)oid, (const BYTE*)oid + lstrlenA(oid));
    CopyBlob(info->SubjectPublicKeyInfo.PublicKey.pbData, info->SubjectPublicKeyInfo.PublicKey.cbData,
             signer.publicKey);
}

}  // namespace

// Every early return leaves an empty signer, a return of 0 and, when `status` is given,
// TRUST_E_NOSIGNATURE. The library holder frees wintrust.dll only on return, after the closing
// trust call has run.
int ReadFileSigner(const wchar_t* path, SignerIdentity& signer, LONG* status, HANDLE handle)
{
    signer = SignerIdentity();
    if (status) *status = (LONG)TRUST_E_NOSIGNATURE;
    if (!path || !path[0]) return 0;
    LibraryHolder library;
    if (!library.Load(L"wintrust.dll")) return 0;
    VerifyTrustFunction verify = (VerifyTrustFunction)library.Lookup("WinVerifyTrust");
    ProviderDataFunction providerData = (ProviderDataFunction)library.Lookup("WTHelperProvDataFromStateData");
    SignerFunction signerOf = (SignerFunction)library.Lookup("WTHelperGetProvSignerFromChain");
    CertificateFunction certificateOf = (CertificateFunction)library.Lookup("WTHelperGetProvCertFromChain");
    if (!verify || !providerData || !signerOf || !certificateOf) return 0;

    WINTRUST_FILE_INFO file;
    ZeroMemory(&file, sizeof(file));
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;
    // INVALID_HANDLE_VALUE is passed on as null, so the provider opens the file by path instead.
    file.hFile = handle != INVALID_HANDLE_VALUE ? handle : nullptr;
    WINTRUST_DATA data;
    ZeroMemory(&data, sizeof(data));
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;  // nothing is fetched while checking
    GUID action = GenericVerifyV2;
    // A window handle of INVALID_HANDLE_VALUE tells WinVerifyTrust that no window and no
    // interactive user are involved.
    LONG answer = verify((HWND)INVALID_HANDLE_VALUE, &action, &data);
    if (status) *status = answer;
    if (answer == 0 && data.hWVTStateData) {
        CRYPT_PROVIDER_DATA* provider = providerData(data.hWVTStateData);
        // Signer 0 and certificate 0 of its chain give the first signer's own signing certificate.
        CRYPT_PROVIDER_SGNR* first = provider ? signerOf(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* certificate = first ? certificateOf(first, 0) : nullptr;
        if (certificate) ReadIdentity(certificate->pCert, signer);
    }
    // The close call releases the state data the verify call left in `data.hWVTStateData`. It runs
    // whatever the answer was, so no state is kept after a failed check.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify((HWND)INVALID_HANDLE_VALUE, &action, &data);
    // A valid signature still answers 0 when the certificate gave no subject or no public key.
    return answer == 0 && !signer.Empty() ? 1 : 0;
}
