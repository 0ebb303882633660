/*
 * Reads the machine's IPv4 interfaces and neighbour hardware addresses through the IP Helper API.
 * system_ipv4_adapters makes one entry per IPv4 unicast address, so an adapter with two addresses
 * appears twice, each in host byte order with its adapter's state, type and name; prefix_to_mask
 * and arp_mac convert a prefix length and resolve one address's MAC.
 */
#include "os/adapters.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <vector>

#include "os/win/wide.h"

namespace ks {

uint32_t prefix_to_mask(uint8_t prefix_length) {
  ULONG mask = 0;  // network byte order
  // A length above 32, or a failed conversion, gives 0, the same as /0; for example 24 gives
  // 0xFFFFFF00 once swapped to host order.
  if (prefix_length > 32 || ConvertLengthToIpv4Mask(prefix_length, &mask) != NO_ERROR) return 0;
  return ntohl(mask);
}

std::vector<Ipv4Adapter> system_ipv4_adapters() {
  std::vector<Ipv4Adapter> out;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // On ERROR_BUFFER_OVERFLOW the call writes the size it needs back into len, so the next attempt
  // resizes to that.
  ULONG len = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the sizing call and the real one; try a few times.
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.resize(len);
    rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &len);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      Ipv4Adapter ad;
      ad.address = ntohl(reinterpret_cast<sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
      // Clamped so a larger reported length never reaches prefix_to_mask's failure path.
      ad.prefix_length = u->OnLinkPrefixLength > 32 ? 32 : u->OnLinkPrefixLength;
      ad.up = a->OperStatus == IfOperStatusUp;
      ad.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      ad.point_to_point = a->IfType == IF_TYPE_PPP || a->IfType == IF_TYPE_TUNNEL;
      if (a->FriendlyName) ad.name = win::narrow(a->FriendlyName);
      out.push_back(std::move(ad));
    }
  }
  return out;
}

bool arp_mac(uint32_t addr, uint8_t mac[6]) {
  ULONG buf[2] = {};
  ULONG len = 6;
  // SendARP takes the target in network order; the two ULONGs give eight bytes of room, and fewer
  // than six returned bytes is not a full MAC.
  if (SendARP(htonl(addr), 0, buf, &len) != NO_ERROR || len < 6) return false;
  std::memcpy(mac, buf, 6);
  return true;
}

}  // namespace ks
