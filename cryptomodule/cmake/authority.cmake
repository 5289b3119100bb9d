# The module's built-in identity: an authority certificate and the Names of
# the authority and of the two roles. A deployment names its own DER files in
# the cache; without them a DSA authority and its two role certificates are
# made here, in the build tree, by the OpenSSL command line. Nothing made here
# is committed or installed, the authority's private key included.
set(KPTCRYPTO_AUTHORITY_CERT "" CACHE FILEPATH "DER certificate of the module's authority (empty: one is generated)")
set(KPTCRYPTO_USER_CERT "" CACHE FILEPATH "DER certificate whose subject is the user role's Name")
set(KPTCRYPTO_OFFICER_CERT "" CACHE FILEPATH "DER certificate whose subject is the crypto officer role's Name")

find_program(KPTCRYPTO_OPENSSL openssl REQUIRED)
set(KPTCRYPTO_PKI_DIR ${CMAKE_CURRENT_BINARY_DIR}/pki)
file(MAKE_DIRECTORY ${KPTCRYPTO_PKI_DIR})

function(kpt_openssl)
  execute_process(COMMAND ${KPTCRYPTO_OPENSSL} ${ARGN} WORKING_DIRECTORY ${KPTCRYPTO_PKI_DIR}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${_err}")
  endif()
endfunction()

# A DSA 1024/160 key pair and a self-signed authority certificate (dsaWithSHA1).
function(kpt_make_authority stem subject)
  if(EXISTS ${KPTCRYPTO_PKI_DIR}/${stem}.der)
    return()
  endif()
  kpt_openssl(genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt dsa_paramgen_q_bits:160
              -pkeyopt dsa_paramgen_md:sha1 -out ${stem}.params.pem)
  kpt_openssl(genpkey -paramfile ${stem}.params.pem -out ${stem}.key)
  kpt_openssl(req -x509 -new -key ${stem}.key -sha1 -days 7300 -set_serial 1 -subj ${subject}
              -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
              -out ${stem}.pem)
  kpt_openssl(x509 -in ${stem}.pem -outform DER -out ${stem}.der)
endfunction()

# A certificate for `subject` issued by the authority `ca`, on a key of its own.
function(kpt_make_role stem ca subject serial)
  if(EXISTS ${KPTCRYPTO_PKI_DIR}/${stem}.der)
    return()
  endif()
  kpt_openssl(genpkey -paramfile ${ca}.params.pem -out ${stem}.key)
  kpt_openssl(req -new -key ${stem}.key -subj ${subject} -out ${stem}.csr)
  kpt_openssl(x509 -req -in ${stem}.csr -CA ${ca}.pem -CAkey ${ca}.key -sha1 -days 7300 -set_serial ${serial}
              -out ${stem}.pem)
  kpt_openssl(x509 -in ${stem}.pem -outform DER -out ${stem}.der)
endfunction()

set(_authority_name "/O=Zandor Deployment/OU=Cryptographic Module/CN=Module Authority")
set(_user_name "/O=Zandor Deployment/OU=Cryptographic Module/CN=Module User")
set(_officer_name "/O=Zandor Deployment/OU=Cryptographic Module/CN=Crypto Officer")

# Always made: the tests' foreign authority carries the same Name as the
# generated one, and signs a user certificate of its own.
kpt_make_authority(authority ${_authority_name})
kpt_make_role(user authority ${_user_name} 2)
kpt_make_role(officer authority ${_officer_name} 3)
kpt_make_authority(foreign ${_authority_name})
kpt_make_role(foreign-user foreign ${_user_name} 2)

if(KPTCRYPTO_AUTHORITY_CERT)
  if(NOT KPTCRYPTO_USER_CERT OR NOT KPTCRYPTO_OFFICER_CERT)
    message(FATAL_ERROR "KPTCRYPTO_AUTHORITY_CERT needs KPTCRYPTO_USER_CERT and KPTCRYPTO_OFFICER_CERT")
  endif()
  set(KPTCRYPTO_AUTHORITY_DER ${KPTCRYPTO_AUTHORITY_CERT})
  set(KPTCRYPTO_USER_DER ${KPTCRYPTO_USER_CERT})
  set(KPTCRYPTO_OFFICER_DER ${KPTCRYPTO_OFFICER_CERT})
else()
  set(KPTCRYPTO_AUTHORITY_DER ${KPTCRYPTO_PKI_DIR}/authority.der)
  set(KPTCRYPTO_USER_DER ${KPTCRYPTO_PKI_DIR}/user.der)
  set(KPTCRYPTO_OFFICER_DER ${KPTCRYPTO_PKI_DIR}/officer.der)
endif()

# A role certificate that its authority did not issue could never log in.
# SHA-1 signatures need security level 0 on current OpenSSL.
kpt_openssl(x509 -inform DER -in ${KPTCRYPTO_AUTHORITY_DER} -out ${KPTCRYPTO_PKI_DIR}/deployed-authority.pem)
foreach(_role ${KPTCRYPTO_USER_DER} ${KPTCRYPTO_OFFICER_DER})
  execute_process(COMMAND ${KPTCRYPTO_OPENSSL} verify -auth_level 0 -no_check_time -partial_chain
                          -CAfile ${KPTCRYPTO_PKI_DIR}/deployed-authority.pem ${_role}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_role} was not issued by the module's authority ${KPTCRYPTO_AUTHORITY_DER}: ${_out}${_err}")
  endif()
endforeach()

# The benchmarks log in as the user too.
set(KPTCRYPTO_USER_DER_PATH ${KPTCRYPTO_USER_DER} CACHE INTERNAL "the user role's certificate")
