# An idle phone with the screen off: a background sync wakes every second,
# fetches over the network and hands what it got to a store task; a sensor
# hub is polled every 200 ms.
task sync group=background nice=10
    sleep 1s
    run 2ms
    iowait 20ms
    run 3ms
    wake store
    loop
task store group=background nice=10
    wait
    run 1ms
    iowait 5ms
    loop
task sensor
    sleep 200ms
    run 200us
    loop
