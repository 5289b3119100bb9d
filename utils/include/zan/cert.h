#pragma once
// The client's certificate file, opened once with its password and turned
// into plain records, so that its users (the WTLS port, which loads them
// into its context, and the dialer, which signs with the client's key)
// never parse PKCS#12 themselves. The client's own record also carries its
// private key, in the two forms those users take it in.
#include <cstdint>

#include "vumo/object.h"
#include "zan/export.h"

class CTrace;

class ZAN_EXPORT CCertASN1Form {
 public:
  enum CERT_TYPE { CERT_OWN = 0, CERT_CA = 1, CERT_ROOT = 2 };

  // Type CA when typeName is "CA", Root when "Root" (either without regard
  // to case), else own; name copied (null gives the empty string);
  // certificate and key copied.
  CCertASN1Form(const char16_t* typeName = nullptr, const char16_t* name = nullptr, const unsigned char* cert = nullptr,
                std::uint32_t certLen = 0, const unsigned char* key = nullptr, std::uint32_t keyLen = 0);
  // Copies one record (the PEM text is derived again); next is null.
  CCertASN1Form(const CCertASN1Form& other);
  CCertASN1Form& operator=(const CCertASN1Form& other);
  // Frees what it holds (key material wiped first) and deletes the records
  // that follow it.
  virtual ~CCertASN1Form();

  // Both identities non-zero and equal, and the same signer.
  bool operator==(const CCertASN1Form& other) const;

  void setEncodedCert(const unsigned char* cert, std::uint32_t length);
  // Replaces the key; the PEM text is derived from it (null for keys that
  // are not RSA or cannot be read).
  void setPKCS8PrivateKey(const unsigned char* key, std::uint32_t length);
  // New PEM text ("RSA PRIVATE KEY") of the RSAPrivateKey inside a PKCS#8
  // PrivateKeyInfo of `length` bytes, or null. The caller frees it with
  // delete[].
  static char* pkcs8ToPEM(const unsigned char* der, std::uint32_t length);

  CERT_TYPE getType() const { return type; }
  void setType(CERT_TYPE t) { type = t; }
  const char16_t* getName() const { return name; }
  const unsigned char* getEncodedCert() const { return encodedCert; }
  std::uint32_t getEncodedCertLen() const { return encodedCertLen; }
  bool hasPrivateKey() const { return pkcs8PrivateKeyLen != 0; }
  const unsigned char* getPKCS8PrivateKey() const { return pkcs8PrivateKey; }
  std::uint32_t getPKCS8PrivateKeyLen() const { return pkcs8PrivateKeyLen; }
  const char* getPEMPrivateKey() const { return pemPrivateKey; }
  CCertASN1Form* getNext() const { return next; }
  void setNext(CCertASN1Form* n) { next = n; }
  std::uint32_t getIdCert() const { return idCert; }
  void setIdCert(std::uint32_t id) { idCert = id; }
  std::uint32_t getIdSigner() const { return idSigner; }
  void setIdSigner(std::uint32_t id) { idSigner = id; }

  // Read directly by the WTLS port.
  CERT_TYPE type;
  char16_t* name;                     // never null
  unsigned char* encodedCert;
  std::uint32_t encodedCertLen;
  unsigned char* pkcs8PrivateKey;
  std::uint32_t pkcs8PrivateKeyLen;   // 0: no key
  char* pemPrivateKey;                // null: no key, or no PEM form of it
  std::uint32_t idCert;               // identity of the library certificate (0: made by hand)
  std::uint32_t idSigner;             // identity of its issuer (0: none found)
  CCertASN1Form* next;                // owned

 private:
  struct ITEM {
    unsigned char* data;
    unsigned int len;
  };
  // PEM encapsulation of Base64 text: kind 0 RSA PRIVATE KEY, other kinds
  // CERTIFICATE. 0 or -1.
  static int asciiToPem(int kind, ITEM* base64, ITEM* out);
  // The text with a line feed after every lineLength-th character and after
  // the last one, in a new zeroed buffer. 0 or -1.
  static int asciiToFormattedString(ITEM* text, unsigned int lineLength, char** out);
  // Length octets at p (`available` bytes there): the length and the number
  // of octets. 0, or -1 for more than four length bytes or too few bytes.
  static int translateASN1Len(const unsigned char* p, unsigned int available, unsigned int* length,
                              unsigned int* octetCount);
  void freeKey();
};

class ZAN_EXPORT CCertBase {
 public:
  enum CERT_LIST_TYPE { LIST_OWN = 0, LIST_ALL = 1 };

  CCertBase();
  virtual ~CCertBase();
  CCertBase(const CCertBase&);
  CCertBase& operator=(const CCertBase&) = default;

  // A new list of copies (the caller deletes its head): own records only
  // for LIST_OWN (the last one first), all records for any other value.
  virtual CCertASN1Form* getANS1FormList(CERT_LIST_TYPE which) = 0;
  // A new list of copies of the CA and Root records.
  virtual CCertASN1Form* getASN1FormCertChain(CCertASN1Form* own) = 0;

  static void putLong(unsigned char* p, unsigned int value);   // 32 bits big-endian
  static unsigned int getLong(const unsigned char* p);
  // The four bytes as a 32-bit value in network byte order.
  static void* getAddress(const unsigned char* p);
  // out := a new C-heap buffer with in's bytes in reverse order (out is left
  // as it is when in is empty).
  static void invert_Vumo_item(Vumo_item& out, Vumo_item& in);

  static CTrace* m_pTrace;       // the "Cert" trace client, shared by all stores
  static int m_ref_count;        // live stores
  static CERT_LIST_TYPE m_listType;
};

class ZAN_EXPORT CCertP12 : public CCertBase {
 public:
  // Reads the file with the password; on any failure the store is empty.
  CCertP12(const char* fileName, const char* password);
  ~CCertP12() override;
  CCertP12(const CCertP12&) = delete;
  CCertP12& operator=(const CCertP12&) = delete;

  CCertASN1Form* getANS1FormList(CERT_LIST_TYPE which) override;
  CCertASN1Form* getASN1FormCertChain(CCertASN1Form* own) override;

  // The own certificate (a new copy the caller frees with delete[]) and its
  // private key object (owned by the store, valid until the store goes or
  // this is called again), for Vumo_rsaSign. 1 on success; 0 on failure,
  // with every out-parameter cleared and nothing handed out. name is not
  // read.
  std::uint32_t getAssociatedHCryptProvAndCert(const char16_t* name, void** key, unsigned char** cert,
                                               unsigned int* certLen);

  static constexpr std::uint32_t kMaxFileSize = 24576;
  static constexpr int kMaxPasswordChars = 127;
  static constexpr int kMaxCertificates = 256;

 protected:
  void certChainFromP12File(const char* fileName, const char* password);
  // The BMPString password form: 0x00 and the byte for each character (at
  // most 127), then two zero bytes. Returns the bytes written.
  static int ascii2p12pwd(const char* password, unsigned char* out, int outSize);
  CCertASN1Form* certGetChain(void* decodedStore);
  // Appends the record of one library certificate to the list.
  void certChainAdd(void* libCertificate, CCertASN1Form** head);
  void getEncodedCert(void* libCertificate, CCertASN1Form* record);
  void getPKCS8PrivateKey(void* libCertificate, CCertASN1Form* record);

 private:
  CCertASN1Form* m_list = nullptr;
  Vumo_ctx* m_ctx = nullptr;
  void* m_key = nullptr;
};
