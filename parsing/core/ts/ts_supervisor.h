// The program tables of a transport stream: assembles the PAT, the PMTs
// and the ISO/IEC 14496 sections from their packets, keeps the last of
// each, and knows what every PID the tables name carries.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "parsing/core/ts/ts_headers.h"

namespace SPL_TS {

enum E_PIDKind : uint32_t {
  PIDKindPMT = 1,
  PIDKind14496 = 2,  // ISO/IEC 14496 sections
  PIDKindElementary = 3,
};

class TSTableSupervisor {
 public:
  // A PMT PID whose PMTs keep coming while a listed program's PMT never
  // does has shown all the PMTs there are.
  static constexpr uint32_t kPMTsWithoutMissingProgram = 11;

  struct PIDState {
    uint32_t kind = 0;
    uint32_t pmtCount = 0;  // PMTs received on a PMT PID
  };

  virtual ~TSTableSupervisor() = default;

  // The program_number of the first stored PMT (in program order) that
  // lists the PID, else 0.
  uint16_t FindProgramOfPID(uint16_t pid) const;
  // That PMT's entry of the PID, or null.
  const TSTablePMT::Entry* FindESEntry(uint16_t pid) const;
  // PID 0, and once a PAT is known the PMT and 14496 section PIDs.
  bool IsKnownPID(const TSPacketHdr& header) const;
  void RegisterElementaryPID(uint16_t pid);

  const TSTablePAT& GetPAT() const { return currentPAT_; }
  const std::map<uint16_t, TSTablePMT>& GetPMTs() const { return pmts_; }
  const std::map<uint16_t, PIDState>& GetPIDStates() const { return pidStates_; }
  // The object descriptors that the 14496 sections have delivered.
  const TSSection14496& GetSection14496() const { return section14496_; }
  const SPL_MPEG4::MPEG4DescriptorIOD& GetIOD() const { return iod_.iod; }
  // The ES_ID of the SL descriptor (tag 0x1E, length 2) that must open an
  // ES_info loop of ISO/IEC 14496 content.
  static bool FirstSLDescriptor(const std::vector<uint8_t>& esInfo, uint16_t* esId);

 protected:
  // The section bytes of a packet of a known PID (packet: its first byte).
  // True when a table was completed. A continuity break drops the section
  // in assembly.
  bool OnSectionPacket(const TSPacketHdr& header, const uint8_t* packet, bool discontinuity);
  // Told after the supervisor has registered the table.
  virtual void OnPAT(const TSTablePAT& pat) = 0;
  virtual void OnPMT(const TSTablePMT& pmt) = 0;

 private:
  // A whole section of the PID is in its assembly buffer.
  bool OnSection(uint16_t pid, const TSTable& section);
  bool OnPATSection(const TSTable& section);
  bool OnPMTSection(uint16_t pid, const TSTable& section);
  bool On14496Section(uint16_t pid, const TSTable& section);
  // Parses the program's initial object descriptor and gives the PIDs of
  // its object descriptor and scene description streams kind 2.
  void RegisterIOD(const TSTablePMT& pmt);

  class IODParser : public SPL_MPEG4::MPEG4DescriptorParser {
   public:
    void OnIOD(const SPL_MPEG4::MPEG4DescriptorIOD& descriptor) override { iod = descriptor; }
    SPL_MPEG4::MPEG4DescriptorIOD iod;
  };

  TSTablePAT currentPAT_;
  // One section in assembly per table PID.
  std::map<uint16_t, TSTable> pending_;
  std::map<uint16_t, TSTablePMT> pmts_;
  std::map<uint16_t, PIDState> pidStates_;
  TSSection14496 section14496_;
  IODParser iod_;
};

}  // namespace SPL_TS
