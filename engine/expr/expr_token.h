// The node of every expression tree: its kind, operator, operands and arguments, its
// value buffer and type, the node-level copy and compare, and the packed form of one
// node that travels between processes. Whole-tree routines are in expr_tree.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/text/plan_types.h"  // TKOLVEXOptimizeLevel
#include "engine/expr/expr_sql.h"

namespace kolvex {

struct TKOLVEXFunctionDefinition;

enum TKOLVEXExprTokenType : uint8_t {
  etNULL = 0,
  etUNARY = 1,      // operand in FLeftExpToken
  etBINARY = 2,     // operands in FLeftExpToken and FRightExpToken
  etCOMPARE = 3,    // like etBINARY; made only by filter preparation
  etEXTBINARY = 4,  // tested value is argument 0, the other operands follow
  etFIELD = 5,      // column reference
  etCONST = 6,      // constant
  etTUPLE = 7,      // a code only; never built
  etFUNC = 8,       // function call with its arguments
};

// Operator or function of a node. The numbers travel in the packed form: never renumber.
enum TKOLVEXExprOperator : uint8_t {
  eoNOTDEFINED = 0, eoISBLANK, eoNOTBLANK, eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoNOT,
  eoAND = 10, eoOR, eoTUPLE, eoFIELD, eoCONST, eoMINUS, eoPLUS, eoADD, eoSUB, eoMUL,
  eoDIV = 20, eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX, eoAVG, eoSTDDEV, eoLIKE, eoIN,
  eoSUBIN = 30, eoUPPER, eoLOWER, eoBETWEEN, eoNOTBETWEEN, eoNOTLIKE, eoNOTIN, eoNOTSUBIN,
  eoSUBSTRING, eoREPLACE,
  eoPOS = 40, eoOCCURS, eoTRIMLEADING, eoTRIMTRAILING, eoTRIMBOTH, eoLENGTH, eoLEFT, eoRIGHT,
  eoREPEAT, eoCONCAT,
  eoCAST = 50, eoEXTRACTYEAR, eoEXTRACTMONTH, eoEXTRACTWEEK, eoEXTRACTDAY, eoEXTRACTDAYOFWEEK,
  eoEXTRACTDAYOFYEAR, eoEXTRACTHOUR, eoEXTRACTMINUTE, eoEXTRACTSECOND,
  eoEXTRACTMSECOND = 60, eoMSECSYEARS, eoMSECSDAYS, eoMSECSHOURS, eoMSECSMINS, eoMSECSSECS,
  eoMSECSMSECS, eoIF, eoCOALESCE, eoIFNULL,
  eoABS = 70, eoROUND, eoMOD, eoACOS, eoASIN, eoATAN, eoATAN2, eoCEILING, eoCOS, eoCOT,
  eoDEGREES = 80, eoEXP, eoFLOOR, eoLOG, eoLOG10, eoPI, eoPOWER, eoRADIANS, eoRAND, eoSIGN,
  eoSIN = 90, eoSQRT, eoTAN, eoTRUNCATE, eoTEXTSEARCH, eoTEXTOCCURS, eoLASTAUTOINC,
  eoIDENTCURRENT, eoCUSTOMFUNC, eoCURDATE,
  eoCURTIME = 100, eoCURTIMESTAMP, eoCURGUID, eoSUBEXISTS, eoNOTSUBEXISTS, eoNULLIF, eoCASE,
  eoCASEOPTION, eoCASERESULT, eoLIST,
};
inline constexpr uint8_t kExprOperatorCount = 110;

// Size of the value buffer every node starts with; typical values never reallocate.
inline constexpr int32_t kExprValueBufferSize = 1024;
// Fixed part of a node's packed form: 19 length prefixes and 35 bytes of fixed items.
inline constexpr int32_t kPackedTokenFixedSize = 111;
// A custom function receives a string longer than this as a memo BLOB.
inline constexpr int32_t kParamMaxStringLength = 512;
// The descriptor a custom function receives for a BLOB or long string: a 32-bit length
// followed by the address of the value, pointer-sized on this platform.
inline constexpr int32_t kParamBlobDescriptorSize = 4 + static_cast<int32_t>(sizeof(void*));

class TKOLVEXExprToken {
 public:
  TKOLVEXExprToken();  // all zero, no arguments, a zeroed 1024-byte value buffer
  // Frees the value buffer and the argument list, not the nodes it points at
  // (ExpressionFree frees a whole tree).
  ~TKOLVEXExprToken();
  TKOLVEXExprToken(const TKOLVEXExprToken&) = delete;
  TKOLVEXExprToken& operator=(const TKOLVEXExprToken&) = delete;

  // Sets FDataSize, sizing the value buffer for it when the size changes.
  void SetDataSize(int32_t Value);
  int32_t DataSize() const { return FDataSize; }
  // 1..1024: exactly 1024 bytes; more: grown to that size (new bytes zero), never shrunk;
  // 0 or less: freed.
  void SizeValueBuffer(int32_t Size);

  // Copies every attribute but position, pack fields, FParamExpToken and the function
  // definition; child links and argument entries are shared, not duplicated.
  void Copy(const TKOLVEXExprToken& ExpTokenToCopy);
  // Copies the value: buffer, NULL and invalid flags, type, sub-type, size and decimals.
  void CopyValue(const TKOLVEXExprToken& ExpTokenToCopy);

  // The argument at Index, or nullptr past the end.
  TKOLVEXExprToken* GetArgumentExpToken(int32_t Index) const;
  // Lengthens the list to Index + 1 entries (new ones nullptr) when shorter and stores Token.
  // The node takes Token (a tree) in every case: when the list cannot grow, Token is freed
  // before the failure passes on, so that a caller never holds an unlinked tree.
  void SetArgumentExpToken(int32_t Index, TKOLVEXExprToken* Token);
  int32_t ArgumentCount() const { return static_cast<int32_t>(FArgumentExpTokens.size()); }

  // Node equality without looking at children: kind, operator, names (ignoring case),
  // match flags, type, size and decimals; constants also by NULL flag and value bytes.
  bool Compare(const TKOLVEXExprToken& ExpTokenToCompare) const;

  // Packed form of this node (see expr_token.cpp for the layout).
  int32_t GetTotalPackSize() const;
  // Writes the packed node at DestBufferPos, growing DestBuffer as needed; returns the
  // position after it.
  int32_t CopyToBuffer(std::vector<uint8_t>& DestBuffer, int32_t DestBufferPos);
  // Reads a packed node at SourceBufferPos into this (fresh) node; returns the position
  // after it, or -1 when the bytes are not a well-formed node. Never reads past
  // SourceBufferSize.
  int32_t CopyFromBuffer(const uint8_t* SourceBuffer, int32_t SourceBufferSize,
                         int32_t SourceBufferPos);

  // The value as a custom function receives it: a string longer than 512 bytes travels
  // as a memo BLOB, and a BLOB as a descriptor of kParamBlobDescriptorSize bytes.
  uint8_t GetParamDataType() const;
  uint8_t GetParamSubType() const;
  int32_t GetParamDataSize() const;
  // Writes GetParamDataSize() bytes to Dest.
  void GetParamValue(uint8_t* Dest) const;

  // --- fields -------------------------------------------------------------------
  int32_t FValueBufferSize = 0;
  std::string FTokenLiteral;  // source text of the token
  TKOLVEXExprTokenType FTokenType = etNULL;
  TKOLVEXExprOperator FTokenOperator = eoNOTDEFINED;
  TKOLVEXOptimizeLevel FOptimizeLevel = olNone;
  int32_t FOptimizeCount = 0;
  int64_t FOptimizeCost = 0;
  int32_t FLevel = 0;
  std::string FFieldName;  // "*" for all columns
  uint16_t FFieldNumber = 0;
  std::string FSourceAlias;
  TKOLVEXExprObject* FDataSource = nullptr;    // not owned
  TKOLVEXExprObject* FSourceObject = nullptr;  // not owned
  uint8_t* FValue = nullptr;                   // owned, FValueBufferSize bytes
  bool FIsNull = false;
  bool FInvalidValue = false;
  int32_t FPartialLength = 0;
  bool FCaseInsensitive = false;
  bool FDescending = false;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  int32_t FDataSize = 0;  // change through SetDataSize so that the buffer follows
  uint8_t FDataDecimals = 0;
  int32_t FLine = 0;
  int32_t FColumn = 0;
  TKOLVEXExprToken* FUpperExpToken = nullptr;  // not owned
  TKOLVEXExprToken* FLeftExpToken = nullptr;   // owned through the tree
  TKOLVEXExprToken* FRightExpToken = nullptr;  // owned through the tree
  TKOLVEXExprToken* FParamExpToken = nullptr;  // not owned
  std::vector<TKOLVEXExprToken*> FArgumentExpTokens;  // entries owned through the tree
  int32_t FLeftPackOffset = 0;
  int32_t FRightPackOffset = 0;
  int32_t FExtraPackOffset = 0;
  int32_t FArgumentsPackOffset = 0;
  int32_t FPackPos = 0;
  int32_t FUnpackPos = 0;
  TKOLVEXFunctionDefinition* FFunctionDefinition = nullptr;  // not owned

 private:
  // The value byte at Index, zero where the buffer does not reach.
  uint8_t ValueByte(int32_t Index) const {
    return Index < FValueBufferSize ? FValue[Index] : 0;
  }
};

// Compares two names ignoring case (Unicode case folding of UTF-8 text).
bool SameTextIgnoringCase(const std::string& A, const std::string& B);

}  // namespace kolvex
