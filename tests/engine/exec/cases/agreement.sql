# Queries whose results must agree with SQLite's over the same rows (query_agreement_test.cpp).
# One query per line, written so that both dialects accept it and read it alike: no division (it is
# exact here and whole-number in SQLite), no text formatting of real numbers. Results are compared as
# sorted sets of rows, values joined by "|", NULL as NULL.
# Tables: Customers(ID, Name, City) and Orders(ID, CustomerID, Amount); City, CustomerID and Amount
# hold NULLs, and some orders name customers that do not exist.

## single tables
SELECT ID, Name, City FROM Customers
SELECT Name FROM Customers WHERE City = 'oslo'
SELECT ID FROM Customers WHERE City <> 'oslo'
SELECT ID, City FROM Customers WHERE 'lima' < City
SELECT ID FROM Customers WHERE City >= 'p' OR Name <= 'n15'
SELECT ID FROM Customers WHERE Name > 'n2' AND City = 'rome'
SELECT ID FROM Customers WHERE City = '' OR Name = 'n3'
SELECT ID FROM Customers WHERE City IS NULL
SELECT ID FROM Customers WHERE City IS NOT NULL AND ID > 20
SELECT ID, Amount FROM Orders WHERE Amount BETWEEN 10 AND 30
SELECT ID FROM Orders WHERE CustomerID IN (1, 2, 3, 99)
SELECT ID, Amount * 2 + CustomerID FROM Orders WHERE Amount < 15 OR CustomerID = 7
SELECT Name FROM Customers WHERE Name LIKE 'n1%'
SELECT ID, CASE WHEN Amount > 50 THEN 'big' ELSE 'small' END FROM Orders

## joins
SELECT c.Name, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID
SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID
SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID WHERE o.ID IS NULL
SELECT o.ID, c.City FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID
SELECT c.ID, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID AND o.Amount > 40 WHERE c.City = 'rome'
SELECT c.ID, o.ID, p.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID INNER JOIN Orders p ON p.CustomerID = c.ID AND p.ID < o.ID
SELECT c.ID, d.ID FROM Customers c, Customers d WHERE c.City = d.City AND c.ID < d.ID AND c.ID < 15

## aggregates without grouping
SELECT COUNT(*) FROM Orders
SELECT COUNT(*), SUM(Amount), MIN(Amount), MAX(Amount) FROM Orders
SELECT COUNT(Amount), COUNT(CustomerID), COUNT(DISTINCT CustomerID) FROM Orders
SELECT COUNT(*), SUM(Amount) FROM Orders WHERE 1 = 0
SELECT COUNT(*), SUM(Amount), MAX(Amount) FROM Orders WHERE Amount > 1000
SELECT MAX(ID), MIN(ID) FROM Orders
SELECT MAX(ID) FROM Orders
SELECT MIN(CustomerID) FROM Orders
SELECT MAX(CustomerID) FROM Orders
SELECT MIN(ID) FROM Orders
SELECT MAX(ID) FROM Orders WHERE Amount < 20
SELECT COUNT(*) FROM Orders WHERE Amount IS NULL
SELECT SUM(o.Amount), COUNT(*) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID
SELECT COUNT(*) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID
SELECT SUM(Amount) * 2 + 1, COUNT(*) - 1 FROM Orders

## grouping
SELECT City, COUNT(*) FROM Customers GROUP BY City
SELECT CustomerID, COUNT(*), SUM(Amount), MIN(Amount), MAX(Amount) FROM Orders GROUP BY CustomerID
SELECT CustomerID, COUNT(Amount), COUNT(DISTINCT Amount) FROM Orders GROUP BY CustomerID
SELECT c.City, COUNT(o.ID), SUM(o.Amount) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID GROUP BY c.City
SELECT c.Name, COUNT(*) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID GROUP BY c.Name
SELECT CustomerID, SUM(Amount) FROM Orders WHERE Amount > 20 GROUP BY CustomerID
SELECT CustomerID, COUNT(*) FROM Orders GROUP BY CustomerID HAVING COUNT(*) > 3
SELECT CustomerID FROM Orders GROUP BY CustomerID HAVING SUM(Amount) > 100
SELECT CustomerID, MAX(Amount) - MIN(Amount) FROM Orders GROUP BY CustomerID HAVING MIN(Amount) < 10
SELECT City, Name, COUNT(*) FROM Customers GROUP BY City, Name
SELECT Amount * 0 + CustomerID, COUNT(*) FROM Orders GROUP BY Amount * 0 + CustomerID
# keys after the aggregates, keys computed, a key item beside a column computed from it, keys not
# selected: each group shows the key it was found by
SELECT COUNT(*), City FROM Customers GROUP BY City
SELECT SUM(Amount), CustomerID + 1, COUNT(*), Amount FROM Orders GROUP BY CustomerID + 1, Amount
SELECT CustomerID, CustomerID * 2, COUNT(*), CustomerID - 1 FROM Orders GROUP BY CustomerID
SELECT COUNT(*), SUM(CustomerID) FROM Orders GROUP BY Amount
SELECT MIN(Name), City, MAX(ID) FROM Customers GROUP BY City HAVING COUNT(*) > 1

## distinct
SELECT DISTINCT City FROM Customers
SELECT DISTINCT CustomerID FROM Orders
SELECT DISTINCT CustomerID, Amount FROM Orders
SELECT DISTINCT c.City FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID
SELECT DISTINCT c.City, o.Amount FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID
SELECT DISTINCT Amount * 0 FROM Orders
SELECT DISTINCT COUNT(*) FROM Orders GROUP BY CustomerID
SELECT DISTINCT City, COUNT(*) FROM Customers GROUP BY City

## mixed
SELECT SUM(Amount) FROM Orders HAVING COUNT(*) > 1
SELECT COUNT(*) FROM Orders HAVING COUNT(*) > 1000
SELECT COUNT(*) FROM Orders WHERE CustomerID IS NULL OR Amount IS NULL
SELECT COUNT(*) FROM Customers c, Orders o WHERE c.ID = o.CustomerID AND o.Amount > c.ID
SELECT c.City, MAX(o.Amount) FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE o.Amount < 50 GROUP BY c.City HAVING COUNT(*) > 2
SELECT CustomerID, SUM(Amount) AS Total FROM Orders GROUP BY CustomerID ORDER BY Total DESC
SELECT MIN(Amount + CustomerID), MAX(Amount * 2) FROM Orders
SELECT COUNT(*) + SUM(Amount) FROM Orders WHERE CustomerID = 3
SELECT c.ID, COUNT(o.ID) FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID AND o.Amount > 60 GROUP BY c.ID

## set operations (chains of one operator only: a chain of mixed operators is evaluated from its right end here)
SELECT City FROM Customers UNION SELECT City FROM Customers
SELECT CustomerID FROM Orders UNION SELECT ID FROM Customers
SELECT CustomerID FROM Orders UNION ALL SELECT ID FROM Customers WHERE ID < 10
SELECT City, Name FROM Customers WHERE ID < 20 UNION SELECT City, Name FROM Customers WHERE ID > 10
SELECT City FROM Customers WHERE ID < 5 UNION SELECT City FROM Customers WHERE ID > 30 UNION SELECT Name FROM Customers WHERE ID = 7
SELECT Amount FROM Orders WHERE Amount < 30 UNION SELECT Amount FROM Orders WHERE Amount > 20
SELECT CustomerID, Amount FROM Orders WHERE ID < 60 UNION SELECT CustomerID, Amount FROM Orders WHERE ID > 40
SELECT Name FROM Customers WHERE ID < 10 UNION SELECT Name FROM Customers WHERE City IS NULL UNION SELECT City FROM Customers
SELECT ID FROM Customers EXCEPT SELECT CustomerID FROM Orders
SELECT CustomerID FROM Orders EXCEPT SELECT ID FROM Customers
SELECT CustomerID, Amount FROM Orders EXCEPT SELECT CustomerID, Amount FROM Orders WHERE Amount > 30
SELECT ID FROM Customers INTERSECT SELECT CustomerID FROM Orders
SELECT City FROM Customers INTERSECT SELECT c.City FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID
SELECT CustomerID FROM Orders INTERSECT SELECT ID FROM Customers INTERSECT SELECT CustomerID FROM Orders WHERE Amount > 20
SELECT CustomerID, COUNT(*) FROM Orders GROUP BY CustomerID UNION SELECT ID, 0 FROM Customers
SELECT DISTINCT City FROM Customers UNION ALL SELECT DISTINCT City FROM Customers

## sub-queries (NOT IN over a sub-query without NULLs: a NULL item never matches here)
SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders)
SELECT Name FROM Customers WHERE ID NOT IN (SELECT CustomerID FROM Orders WHERE CustomerID IS NOT NULL)
SELECT ID FROM Orders WHERE CustomerID IN (SELECT ID FROM Customers WHERE City = 'rome') AND Amount > 10
SELECT ID FROM Customers WHERE ID IN (SELECT o.CustomerID FROM Orders o INNER JOIN Customers d ON d.ID = o.CustomerID WHERE d.City = 'oslo')
SELECT ID FROM Customers c WHERE EXISTS (SELECT ID FROM Orders o WHERE o.CustomerID = c.ID)
SELECT ID FROM Customers c WHERE NOT EXISTS (SELECT ID FROM Orders o WHERE o.CustomerID = c.ID AND o.Amount > 20)
SELECT o.ID, (SELECT c.Name FROM Customers c WHERE c.ID = o.CustomerID) FROM Orders o
SELECT ID FROM Orders WHERE Amount = (SELECT MAX(Amount) FROM Orders)
SELECT c.ID, (SELECT COUNT(*) FROM Orders o WHERE o.CustomerID = c.ID) FROM Customers c
SELECT c.ID FROM Customers c WHERE (SELECT SUM(o.Amount) FROM Orders o WHERE o.CustomerID = c.ID) > 50
SELECT ID FROM Orders WHERE (CustomerID, Amount) IN (SELECT CustomerID, MAX(Amount) FROM Orders GROUP BY CustomerID)
SELECT c.City, COUNT(*) FROM Customers c WHERE c.ID IN (SELECT CustomerID FROM Orders WHERE Amount > 15) GROUP BY c.City
SELECT Name FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders) UNION SELECT Name FROM Customers WHERE City = 'rome'

## grouped and aggregated operands and sub-queries
SELECT CustomerID FROM Orders EXCEPT SELECT ID FROM Customers WHERE City = 'oslo'
SELECT CustomerID, COUNT(*) FROM Orders GROUP BY CustomerID UNION SELECT ID, 0 FROM Customers WHERE City IS NULL
SELECT ID FROM Customers WHERE ID IN (SELECT CustomerID FROM Orders GROUP BY CustomerID HAVING COUNT(*) > 3)
SELECT ID, Name FROM Customers c WHERE EXISTS (SELECT ID FROM Orders o WHERE o.CustomerID = c.ID AND o.Amount > 80)
SELECT ID FROM Orders WHERE Amount > (SELECT AVG(Amount) FROM Orders) AND CustomerID < 5
SELECT c.ID, (SELECT MAX(o.Amount) FROM Orders o WHERE o.CustomerID = c.ID) FROM Customers c WHERE c.ID < 10

## derived tables
SELECT d.ID, d.Amount FROM (SELECT ID, Amount FROM Orders WHERE Amount > 20) d
SELECT d.CustomerID, d.N FROM (SELECT CustomerID, COUNT(*) AS N FROM Orders GROUP BY CustomerID) d WHERE d.N > 1
SELECT c.Name, d.Total FROM Customers c INNER JOIN (SELECT CustomerID, SUM(Amount) AS Total FROM Orders GROUP BY CustomerID) d ON d.CustomerID = c.ID
SELECT c.ID, d.ID FROM Customers c LEFT OUTER JOIN (SELECT ID, CustomerID FROM Orders WHERE Amount < 30) d ON d.CustomerID = c.ID
SELECT d.City, COUNT(*) FROM (SELECT City FROM Customers WHERE ID < 40) d GROUP BY d.City
SELECT e.ID FROM (SELECT d.ID, d.Amount FROM (SELECT ID, Amount FROM Orders WHERE Amount IS NOT NULL) d WHERE d.Amount > 10) e
SELECT d.ID FROM (SELECT ID, Amount FROM Orders WHERE Amount > 5) d WHERE NOT (d.ID = 3)
SELECT d.ID FROM (SELECT ID, CustomerID FROM Orders) d WHERE d.ID < 4 OR NOT (d.ID < 20)

## ORDER BY without ties: the rows in the same sequence (NULLs first ascending, last descending)
ordered: SELECT ID, Name FROM Customers ORDER BY Name, ID
ordered: SELECT ID, Name FROM Customers ORDER BY Name DESC, ID DESC
ordered: SELECT Name, ID FROM Customers ORDER BY Name DESC, ID
ordered: SELECT ID, City FROM Customers ORDER BY City, ID
ordered: SELECT ID, City FROM Customers ORDER BY City DESC, ID DESC
ordered: SELECT ID, CustomerID, Amount FROM Orders ORDER BY Amount DESC, ID
ordered: SELECT ID, Amount FROM Orders WHERE Amount < 30 ORDER BY CustomerID, ID DESC
ordered: SELECT ID, Amount - 45 FROM Orders ORDER BY Amount - 45, ID
ordered: SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID ORDER BY c.Name, o.ID
ordered: SELECT ID FROM Customers ORDER BY ID DESC
ordered: SELECT ID, Name FROM Customers WHERE ID > 100 ORDER BY Name

## bounds an integer index cannot hold: fractions and numbers past the Integer range
SELECT ID FROM Orders WHERE ID >= 9.5 AND ID < 12.5
SELECT ID FROM Orders WHERE ID > 9.5 AND ID <= 12.5
SELECT ID FROM Orders WHERE ID >= 9.5
SELECT ID FROM Orders WHERE ID > 140.5
SELECT ID FROM Orders WHERE ID <= 12.5
SELECT ID FROM Orders WHERE ID < 3.5
SELECT ID FROM Orders WHERE ID < -0.5
SELECT ID FROM Orders WHERE ID > -0.5 AND ID < 2.5
SELECT ID FROM Orders WHERE ID = 10.5
SELECT ID FROM Orders WHERE ID = 10.0
SELECT ID FROM Orders WHERE ID <> 10.5
SELECT ID FROM Orders WHERE ID BETWEEN 9.5 AND 12.5
SELECT ID FROM Orders WHERE ID NOT BETWEEN 1.5 AND 147.5
SELECT ID FROM Orders WHERE ID IN (9.5, 10, 11.5, 12)
SELECT ID FROM Orders WHERE ID >= CAST(139.25 AS FLOAT)
SELECT ID FROM Orders WHERE ID < CAST(3.75 AS FLOAT)
SELECT ID FROM Orders WHERE ID >= 10 AND ID < 3000000000
SELECT ID FROM Orders WHERE ID > -3000000000 AND ID < 3
SELECT ID FROM Orders WHERE ID >= 3000000000
SELECT ID FROM Orders WHERE ID <= -3000000000
SELECT ID FROM Orders WHERE ID < 3000000000 AND Amount > 80
SELECT ID FROM Orders WHERE ID <> 3000000000 AND Amount < 5
SELECT ID FROM Orders WHERE ID = 3000000000
SELECT ID FROM Orders WHERE ID < 1e300 AND Amount > 85
SELECT ID FROM Orders WHERE CustomerID > 44.5
SELECT ID FROM Orders WHERE CustomerID <= 1.5
SELECT ID FROM Orders WHERE CustomerID < 3000000000 AND Amount > 80
SELECT c.ID, o.ID FROM Customers c INNER JOIN Orders o ON o.ID = c.ID + 0.5
SELECT c.ID, o.ID FROM Customers c INNER JOIN Orders o ON o.ID >= c.ID + 99.5 AND o.ID < c.ID + 101.5
SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID * 1.5 WHERE c.ID < 8

## joins re-placed for every driver row: the joined table with filters of its own, keys repeated on
## both sides, NULL keys, keys without a match, keys the joined index cannot hold exactly
SELECT o.ID, c.Name FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID WHERE o.ID < 15 AND c.ID < 30
SELECT o.ID, c.ID FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID WHERE c.ID < 20
SELECT o.ID, c.ID FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID AND c.City = 'oslo' WHERE o.ID < 60
SELECT o.ID, p.ID FROM Orders o INNER JOIN Orders p ON p.CustomerID = o.CustomerID WHERE o.ID < 40
SELECT o.ID, p.ID FROM Orders o LEFT OUTER JOIN Orders p ON p.CustomerID = o.CustomerID AND p.ID <> o.ID WHERE o.Amount < 20
SELECT o.ID, c.ID FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID * 0.5 WHERE o.ID < 40
SELECT o.ID, c.ID FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID + 3000000000 WHERE o.ID < 20
SELECT o.ID, c.ID FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID - 3000000000 WHERE o.ID < 20
SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID + 40 WHERE c.ID < 10
SELECT c.ID, o.ID, p.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID LEFT OUTER JOIN Customers p ON p.ID = o.Amount WHERE c.ID < 12

## a joined table cut down by conditions of its own that drop most rows its index finds for the
## driver rows: conditions served by the index and read from the rows, keys of a column and of a sum,
## NULL keys on both sides
SELECT o.ID, c.Name FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID WHERE c.City = 'oslo'
SELECT o.ID, c.ID FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID - 1 WHERE c.ID < 12 OR c.ID > 36
SELECT o.ID, c.ID FROM Orders o LEFT OUTER JOIN Customers c ON c.ID = o.CustomerID WHERE c.ID BETWEEN 10 AND 14 AND c.City IS NOT NULL
SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID WHERE o.Amount < 10
SELECT o.ID, p.ID FROM Orders o LEFT OUTER JOIN Orders p ON p.CustomerID = o.CustomerID WHERE p.Amount > 80 AND o.ID > 3

## the joined table goes to its first row straight after its filter is placed for the driver row: a
## middle table that drives a further join, driver rows without joined rows between rows with some
SELECT c.ID, o.ID, p.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID INNER JOIN Orders p ON p.CustomerID = o.Amount WHERE c.ID < 9
SELECT c.ID, o.ID, d.Name FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID LEFT OUTER JOIN Customers d ON d.ID = o.Amount WHERE c.ID BETWEEN 5 AND 20
SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON o.CustomerID = c.ID AND o.Amount < 15 WHERE c.ID < 30
ordered: SELECT c.ID, o.ID FROM Customers c INNER JOIN Orders o ON o.CustomerID = c.ID WHERE c.ID < 25 ORDER BY c.ID DESC, o.ID DESC
# A join condition over a sub-query that reads the driving row: evaluated for every pair of rows
SELECT c.ID, o.ID FROM Customers c JOIN Orders o ON o.CustomerID = (SELECT MIN(p.CustomerID) FROM Orders p WHERE p.CustomerID >= c.ID + 1)
SELECT c.ID, o.ID FROM Customers c LEFT JOIN Orders o ON o.CustomerID = (SELECT MIN(p.CustomerID) FROM Orders p WHERE p.CustomerID >= c.ID + 1)
SELECT c.ID, o.ID FROM Customers c JOIN Orders o ON o.Amount > 40 AND o.CustomerID = (SELECT MAX(p.CustomerID) FROM Orders p WHERE p.CustomerID <= c.ID)
SELECT c.ID, o.ID FROM Customers c LEFT JOIN Orders o ON o.CustomerID IN (SELECT p.CustomerID FROM Orders p WHERE p.CustomerID = c.ID + 2)
SELECT c.ID, o.ID FROM Orders o LEFT JOIN Customers c ON c.ID = (SELECT MIN(p.CustomerID) FROM Orders p WHERE p.Amount = o.Amount)
# A join condition over a sub-query that reads the joined table's own row: tested for each of its rows
SELECT o.ID, c.ID FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID AND EXISTS (SELECT p.ID FROM Orders p WHERE p.CustomerID = c.ID AND p.ID > o.ID) WHERE o.ID < 60
SELECT o.ID, c.ID FROM Orders o LEFT JOIN Customers c ON c.ID = o.CustomerID AND EXISTS (SELECT p.ID FROM Orders p WHERE p.CustomerID = c.ID AND p.ID > o.ID) WHERE o.ID < 60
SELECT o.ID, c.ID FROM Orders o INNER JOIN Customers c ON c.ID = o.CustomerID AND o.ID IN (SELECT p.ID - 1 FROM Orders p WHERE p.CustomerID = c.ID) WHERE o.ID < 60
SELECT c.ID, o.ID FROM Customers c LEFT JOIN Orders o ON o.CustomerID = c.ID AND o.Amount > (SELECT AVG(p.Amount) FROM Orders p WHERE p.CustomerID = o.CustomerID) WHERE c.ID < 30
