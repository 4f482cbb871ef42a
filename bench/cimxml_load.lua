-- wrk script: EnumerateInstances of ZR_HardwareThread over CIM-XML, authenticated with HTTP Basic.
-- The credentials come from the environment (CIMXML_AUTH = base64 of "user:password").
wrk.method = "POST"
wrk.path = "/cimom"
wrk.headers["Content-Type"] = 'application/xml; charset="utf-8"'
wrk.headers["CIMOperation"] = "MethodCall"
wrk.headers["CIMMethod"] = "EnumerateInstances"
wrk.headers["CIMObject"] = "root%2Fzrx"
wrk.headers["Authorization"] = "Basic " .. os.getenv("CIMXML_AUTH")
wrk.body = [[<?xml version="1.0" encoding="utf-8"?>
<CIM CIMVERSION="2.0" DTDVERSION="2.0"><MESSAGE ID="1" PROTOCOLVERSION="1.0"><SIMPLEREQ>
<IMETHODCALL NAME="EnumerateInstances"><LOCALNAMESPACEPATH><NAMESPACE NAME="root"/><NAMESPACE NAME="zrx"/></LOCALNAMESPACEPATH>
<IPARAMVALUE NAME="ClassName"><CLASSNAME NAME="ZR_HardwareThread"/></IPARAMVALUE>
<IPARAMVALUE NAME="LocalOnly"><VALUE>FALSE</VALUE></IPARAMVALUE>
</IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>]]

local failures = 0
response = function(status, headers, body)
  if status ~= 200 or not string.find(body, "VALUE.NAMEDINSTANCE", 1, true) then
    failures = failures + 1
  end
end

done = function(summary, latency, requests)
  io.write(string.format("requests %d, failed %d, errors %d\n", summary.requests, failures,
                         summary.errors.status + summary.errors.read + summary.errors.timeout))
  io.write(string.format("rps %.1f p50 %.2f ms p90 %.2f ms p99 %.2f ms\n",
                         summary.requests / (summary.duration / 1e6),
                         latency:percentile(50) / 1000, latency:percentile(90) / 1000,
                         latency:percentile(99) / 1000))
end
