-- wrk script of bench/serve_vs_nginx.sh: EnumerateInstances of ZR_HardwareThread (LocalOnly FALSE)
-- over CIM-XML with HTTP Basic (the request in REQUEST_FILE), or (WRK_METHOD=GET) the same answer as nginx serves it from a file.
-- Counts answers that are not a 200 holding instances and prints one line of figures.
wrk.method = os.getenv("WRK_METHOD") or "POST"
wrk.path = os.getenv("WRK_PATH") or "/cimom"
if wrk.method == "POST" then
  wrk.headers["Content-Type"] = 'application/xml; charset="utf-8"'
  wrk.headers["CIMOperation"] = "MethodCall"
  wrk.headers["CIMMethod"] = "EnumerateInstances"
  wrk.headers["CIMObject"] = "root%2Fzrx"
  wrk.headers["Authorization"] = "Basic " .. os.getenv("CIMXML_AUTH")
  local request = io.open(os.getenv("REQUEST_FILE"), "rb")
  wrk.body = request:read("*a")
  request:close()
end

local expected = tonumber(os.getenv("ANSWER_BYTES") or "0")
local threads = {}

setup = function(thread)
  table.insert(threads, thread)
end

init = function(args)
  failures = 0
end

response = function(status, headers, body)
  if status ~= 200 or (expected > 0 and #body ~= expected) or
     not string.find(body, "</CIM>", #body - 16, true) then
    failures = failures + 1
  end
end

done = function(summary, latency, requests)
  local failed = 0
  for _, t in ipairs(threads) do
    failed = failed + t:get("failures")
  end
  local errors = summary.errors.connect + summary.errors.read + summary.errors.write +
                 summary.errors.status + summary.errors.timeout
  io.write(string.format("RESULT rps=%.1f p50_ms=%.2f p99_ms=%.2f requests=%d failed=%d errors=%d\n",
                         summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000,
                         latency:percentile(99) / 1000, summary.requests, failed, errors))
end
