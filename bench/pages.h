#pragma once
// The page scripts that the shell's benchmarks and their floors share, so that both sides
// do the same page work and differ only in the call they make: the shell's goes through
// the page API's invoke, the floor's is a bare script message with reply.
#include <string>
#include <string_view>

namespace bench {

// Each script gets `call`, a function from a value to a promise, and `report`, a function
// taking the figure lines as one text.

// After a warm-up, `calls` calls one at a time, then four times as many with 4 in flight and
// sixteen times as many with 16 (the page's timer counts whole milliseconds); one line per
// level with the time per call.
inline std::string roundtrip_script(long calls, std::string_view call, std::string_view report) {
  return "(async()=>{const call=" + std::string(call) + ";const report=" + std::string(report) + ";"
         "for(let i=0;i<50;i++)await call({i});const lines=[];"
         "for(const k of [1,4,16]){const n=k*" + std::to_string(calls) + ";let next=0;"
         "const t=performance.now();"
         "await Promise.all(Array.from({length:k},async()=>{while(next<n){const i=next++;await call({i});}}));"
         "lines.push('round trip, '+k+' in flight: '+((performance.now()-t)*1000/n).toFixed(2)+' us');}"
         "report(lines.join('\\n'));})().catch(e=>report('failed: '+e));";
}

// Random bytes of `mib` MiB, cut in chunks of `chunk_kib` KiB, each encoded to its own
// base64 text before the clock starts, so every message carries a string never sent
// before. `begin` runs before the clock starts; then each text is handed to `send` and
// awaited in turn. One line with the throughput in installer bytes, and one saying which
// encoder the engine offered.
inline std::string transfer_script(long mib, long chunk_kib, std::string_view begin, std::string_view send,
                                   std::string_view report) {
  return "(async()=>{const begin=" + std::string(begin) + ";const send=" + std::string(send) +
         ";const report=" + std::string(report) + ";"
         "const total=" + std::to_string(mib) + "*1048576,chunk=" + std::to_string(chunk_kib) + "*1024;"
         "const raw=new Uint8Array(total);"
         "for(let i=0;i<total;i+=65536)crypto.getRandomValues(raw.subarray(i,i+65536));"
         "const native=typeof raw.toBase64==='function';"
         "const encode=native?b=>b.toBase64():b=>{let s='';"
         "for(let i=0;i<b.length;i+=8192)s+=String.fromCharCode.apply(null,b.subarray(i,i+8192));return btoa(s);};"
         "const texts=[];for(let i=0;i<total;i+=chunk)texts.push(encode(raw.subarray(i,i+chunk)));"
         "await begin(total);const t=performance.now();"
         "for(const data of texts)await send(data);const ms=performance.now()-t;"
         "report('update transfer, '+(chunk/1024)+' KiB chunks: '+(total/1048576*1000/ms).toFixed(1)+' MiB/s\\n'+"
         "'encoder: '+(native?'Uint8Array.prototype.toBase64':'btoa'));})().catch(e=>report('failed: '+e));";
}

}  // namespace bench
